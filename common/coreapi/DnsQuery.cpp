/*
 * Builds one DNS query in three forms: as a list of query items, as a reusable head with a gap for
 * the host, and as complete request bytes.
 */
#include "common/coreapi/DnsQuery.h"

#include "common/coreapi/ClashAPIError.h"

namespace tarnwick::api {

QList<QueryItem> dnsQueryItems(const QString& host) {
    return {{QStringLiteral("name"), host}, {QStringLiteral("type"), QStringLiteral("A")}};
}

QueryValueRequestHead dnsQueryHead(const QString& secret, ConnectionUse use) {
    return QueryValueRequestHead(QStringLiteral("GET"), kDnsQueryPath + QStringLiteral("?name="),
                                 QStringLiteral("&type=A"), secret, use);
}

QByteArray bareDnsQueryRequest(const QString& host) {
    QByteArray bytes = "GET " + kDnsQueryPath.toLatin1() + "?name=";
    // The host is encoded straight into the request line; on failure the throw discards the
    // half-built bytes.
    if (!appendEncodedQueryValue(bytes, host))
        throw ClashAPIError::invalidURL(QStringLiteral("host is not valid text"));
    bytes += "&type=A HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    return bytes;
}

} // namespace tarnwick::api
