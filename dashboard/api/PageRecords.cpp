/*
 * Decodes the JSON replies for rule providers, rules and groups into plain records. Each fromJson
 * passes the bytes, a record name and a callback to decodeRecord, and the callback pulls the
 * fields through an ObjectReader, using the helpers here for nested records.
 */
#include "dashboard/api/PageRecords.h"

#include "common/coreapi/FastJsonReader.h"

namespace tarnwick::dashboard {

using api::fastjson::ObjectReader;
using api::fastjson::Path;

namespace {

RuleProviderInfo decodeRuleProvider(ObjectReader& r) {
    RuleProviderInfo p;
    p.name = r.required<QString>("name");
    p.ruleCount = r.required<qint64>("ruleCount");
    p.behavior = r.required<QString>("behavior");
    p.type = r.required<QString>("type");
    p.vehicleType = r.required<QString>("vehicleType");
    p.updatedAt = api::readProviderDate(r, "updatedAt");
    return p;
}

RuleInfo decodeRule(ObjectReader& r) {
    // The values fill RuleInfo by position, so their order must follow its fields: type, payload,
    // proxy, size.
    return {r.required<QString>("type"), r.optional<QString>("payload"), r.optional<QString>("proxy"),
            r.optional<qint64>("size")};
}

} // namespace

namespace {

ProxyGroupsResponse requiredGroupList(ObjectReader& r) {
    // Presence is checked apart from the value, so a missing key fails while a null one passes on
    // and becomes an empty list below.
    r.requiredPresent("proxies");
    std::optional<QList<ProxyGroupNode>> groups = r.optionalRecordList("proxies", &ProxyGroupNode::decode);
    return ProxyGroupsResponse{groups.value_or(QList<ProxyGroupNode>())};
}

} // namespace

ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), &requiredGroupList);
}

ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes, api::fastjson::StringPool& pool) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), pool,
                                       &requiredGroupList);
}

RuleProvidersResponse RuleProvidersResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("RuleProvidersResponse"), [](ObjectReader& r) {
        r.requiredPresent("providers");
        RuleProvidersResponse response;
        // When has() reports no value for the key, the map stays empty and the reply still
        // succeeds.
        if (r.has("providers"))
            response.providers = r.requiredRecordMap("providers", &decodeRuleProvider);
        return response;
    });
}

QString RuleInfo::id() const {
    // Both separators stay when a part is absent: type "MATCH" with proxy "DIRECT" gives
    // "MATCH--DIRECT". The size is left out, so rules differing in size alone share an id.
    return type + QLatin1Char('-') + payload.value_or(QString()) + QLatin1Char('-') +
           proxy.value_or(QString());
}

RulesResponse RulesResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("RulesResponse"), [](ObjectReader& r) {
        return RulesResponse{r.requiredRecordList("rules", &decodeRule)};
    });
}

} // namespace tarnwick::dashboard
