/*
 * Decodes a proxy groups reply: fromJson runs ProxyGroupsResponse::decode on the root object,
 * which runs ProxyGroupNode::decode on the entries of "proxies".
 */
#include "menubar/api/GroupRecords.h"

namespace tarnwick::api {

ProxyGroupNode ProxyGroupNode::decode(json::JsonObjectReader& r) {
    ProxyGroupNode n;
    n.name = r.required<QString>("name");
    n.type = r.required<QString>("type");
    n.now = r.optional<QString>("now");
    // Required, like name, type and hidden: a node without a member list fails the decode instead
    // of passing for an empty group.
    n.all = r.requiredList<QString>("all");
    n.hidden = r.required<bool>("hidden");
    n.icon = r.optional<QString>("icon");
    n.alive = r.optional<bool>("alive");
    n.testUrl = r.optional<QString>("testUrl");
    n.fixed = r.optional<QString>("fixed");
    return n;
}

ProxyGroupsResponse ProxyGroupsResponse::decode(json::JsonObjectReader& r) {
    return {r.optionalList("proxies", &ProxyGroupNode::decode)};
}

ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), &ProxyGroupsResponse::decode);
}

} // namespace tarnwick::api
