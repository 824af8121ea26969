/*
 * Turns a "/proxies" reply into records by passing one object reader down from the reply to its
 * nodes and on to their delay entries. No step catches an error, so a bad entry deep inside one
 * node ends the whole decode.
 */
#include "common/coreapi/ProxyRecords.h"

#include "common/coreapi/FastJsonReader.h"

namespace tarnwick::api {

DelayHistory DelayHistory::decode(fastjson::ObjectReader& r) {
    return {r.requiredUniqueText("time"), r.required<qint64>("delay")};
}

ProxyNode ProxyNode::decode(fastjson::ObjectReader& r) {
    ProxyNode n;
    n.name = r.required<QString>("name");
    n.type = r.required<QString>("type");
    n.now = r.optional<QString>("now");
    // The optional keeps a node without a member list apart from one whose list is empty.
    n.all = r.optionalList<QString>("all");
    n.history = r.optionalRecordList("history", &DelayHistory::decode);
    n.hidden = r.optional<bool>("hidden");
    n.icon = r.optional<QString>("icon");
    n.fixed = r.optional<QString>("fixed");
    n.providerName = r.optional<QString>("provider-name");
    n.dialerProxy = r.optional<QString>("dialer-proxy");
    return n;
}

ProxiesResponse ProxiesResponse::decode(fastjson::ObjectReader& r) {
    // The map key and the node's own "name" are read separately; they are not compared here.
    return {r.requiredRecordMap("proxies", &ProxyNode::decode)};
}

ProxiesResponse ProxiesResponse::fromJson(const QByteArray& bytes) {
    return fastjson::decodeRecord(bytes, QStringLiteral("ProxiesResponse"), &ProxiesResponse::decode);
}

ProxiesResponse ProxiesResponse::fromJson(const QByteArray& bytes, fastjson::StringPool& pool) {
    return fastjson::decodeRecord(bytes, QStringLiteral("ProxiesResponse"), pool, &ProxiesResponse::decode);
}

} // namespace tarnwick::api
