#pragma once
// Control-API replies in the real core's shape and size, generated deterministically, for the
// decoding and assembly benchmarks.

#include <QByteArray>

namespace tarnwick::bench {

struct GroupReplies {
    QByteArray group;   // GET "/group"
    QByteArray proxies; // GET "/proxies"
};

// `proxyCount` proxies (each with a short delay history), `groupCount` Selector and URLTest
// groups among which `memberships` member names are spread, and the built-in "GLOBAL" listing
// the groups in reverse order.
GroupReplies makeGroupReplies(int proxyCount, int groupCount, int memberships);

// GET "/connections" with `count` connections carrying the core's full metadata.
QByteArray makeConnectionsReply(int count);

} // namespace tarnwick::bench
