/*
 * Decodes a group list from JSON bytes: both fromJson overloads pass the response decoder to
 * decodeRecord, and that decoder has the node decoder read the entries under "proxies".
 */
#include "common/coreapi/GroupRecords.h"

#include "common/coreapi/FastJsonReader.h"

namespace tarnwick::api {

ProxyGroupNode ProxyGroupNode::decode(fastjson::ObjectReader& r) {
    ProxyGroupNode n;
    n.name = r.required<QString>("name");
    n.type = r.required<QString>("type");
    // Read as optional, unlike name, type, all and hidden, which a node must have.
    n.now = r.optional<QString>("now");
    n.all = r.requiredList<QString>("all");
    n.hidden = r.required<bool>("hidden");
    n.icon = r.optional<QString>("icon");
    n.alive = r.optional<bool>("alive");
    n.testUrl = r.optional<QString>("testUrl");
    n.fixed = r.optional<QString>("fixed");
    return n;
}

ProxyGroupsResponse ProxyGroupsResponse::decode(fastjson::ObjectReader& r) {
    return {r.optionalRecordList("proxies", &ProxyGroupNode::decode)};
}

ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes) {
    return fastjson::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), &ProxyGroupsResponse::decode);
}

// The caller owns the pool: passing the same one to several calls is what lets their records share
// text.
ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes, fastjson::StringPool& pool) {
    return fastjson::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), pool,
                                  &ProxyGroupsResponse::decode);
}

} // namespace tarnwick::api
