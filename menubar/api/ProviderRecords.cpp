#include "menubar/api/ProviderRecords.h"

namespace tarnwick::api {

ProviderDetailResponse ProviderDetailResponse::decode(json::JsonObjectReader& r) {
    ProviderDetailResponse p;
    p.name = r.required<QString>(QStringLiteral("name"));
    p.type = r.required<QString>(QStringLiteral("type"));
    p.vehicleType = r.optional<QString>(QStringLiteral("vehicleType"));
    p.updatedAt = r.optional<QString>(QStringLiteral("updatedAt"));
    p.subscriptionInfo =
        r.optionalRecord(QStringLiteral("subscriptionInfo"), &ProviderSubscriptionInfo::decode);
    return p;
}

ProvidersResponse ProvidersResponse::decode(json::JsonObjectReader& r) {
    return {r.optionalMap(QStringLiteral("providers"), &ProviderDetailResponse::decode)};
}

ProvidersResponse ProvidersResponse::fromJson(const QByteArray& bytes) {
    return json::decodeRecord(bytes, QStringLiteral("ProvidersResponse"), &ProvidersResponse::decode);
}

} // namespace tarnwick::api
