#pragma once
// What the statistics need of the core's proxy list: which proxies dial out through another
// proxy ("dialer-proxy"). Small, so it can be kept from one "/proxies" read to the next.

#include "common/coreapi/ProxyRecords.h"

#include <QSet>
#include <QString>

#include <memory>

namespace tarnwick::api {

struct ProxyDialers {
    QSet<QString> names;  // every entry of the reply (groups included)
    QSet<QString> dialed; // those whose dialerProxy is set and not empty

    static ProxyDialers of(const ProxiesResponse& proxies);
    // Straight from a "/proxies" body, checked as ProxiesResponse::fromJson checks it (and failing
    // with its JsonDecodeError), without holding the whole decoded map.
    static ProxyDialers fromJson(const QByteArray& bytes);
};

// One "/proxies" read's dialers and its place among the client's reads of "/proxies" (1 for the
// first); `read` 0 and no dialers before the first.
struct ProxyDialersRead {
    quint64 read = 0;
    std::shared_ptr<const ProxyDialers> dialers;
};

} // namespace tarnwick::api
