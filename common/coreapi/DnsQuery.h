#pragma once
// GET "/dns/query": the core's resolver asked for the A records of a host, the one form of the
// request both apps send.

#include "common/coreapi/QueryEncoding.h"
#include "common/coreapi/RequestBytes.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarnwick::api {

inline const QString kDnsQueryPath = QStringLiteral("/dns/query");

// "name" = `host`, "type" = "A".
QList<QueryItem> dnsQueryItems(const QString& host);
// The request's head for any host, its fixed bytes made once; throws what buildRequestHead throws
// for `secret`.
QueryValueRequestHead dnsQueryHead(const QString& secret, ConnectionUse use);
// The bare form a probe sends: the request line, "Host: localhost" and "Connection: close", no
// other header and no secret. Throws ClashAPIError invalidURL for a host that is not valid text.
QByteArray bareDnsQueryRequest(const QString& host);

} // namespace tarnwick::api
