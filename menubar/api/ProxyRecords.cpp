/*
 * Decodes the "/proxies" reply from the outside in: the whole body, then the map of nodes, then
 * each node with its delay history.
 */
#include "menubar/api/ProxyRecords.h"

namespace tarnwick::api {

DelayHistory DelayHistory::decode(json::JsonObjectReader& r) {
    return {r.required<QString>("time"), r.required<qint64>("delay")};
}

ProxyNode ProxyNode::decode(json::JsonObjectReader& r) {
    ProxyNode n;
    n.name = r.required<QString>("name");
    n.type = r.required<QString>("type");
    n.now = r.optional<QString>("now");
    // Whether this is set decides if the proxy list gives the node children, so absent and empty
    // must stay distinct.
    n.all = r.optionalList<QString>("all");
    n.history = r.optionalList("history", &DelayHistory::decode);
    n.hidden = r.optional<bool>("hidden");
    n.icon = r.optional<QString>("icon");
    n.fixed = r.optional<QString>("fixed");
    n.dialerProxy = r.optional<QString>("dialer-proxy");
    return n;
}

ProxiesResponse ProxiesResponse::decode(json::JsonObjectReader& r) {
    return {r.requiredMap("proxies", &ProxyNode::decode)};
}

ProxiesResponse ProxiesResponse::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ProxiesResponse"), &ProxiesResponse::decode);
}

} // namespace tarnwick::api
