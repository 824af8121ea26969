#pragma once
// The core's proxy providers from GET "/providers/proxies", with their subscription figures.

#include "menubar/api/ProviderSubscriptionInfo.h"

#include <QMap>

namespace tarnwick::api {

struct ProviderDetailResponse {
    QString name;
    QString type;
    std::optional<QString> vehicleType;
    std::optional<QString> updatedAt;
    std::optional<ProviderSubscriptionInfo> subscriptionInfo;

    static ProviderDetailResponse decode(json::JsonObjectReader& r);
    bool operator==(const ProviderDetailResponse&) const = default;
};

struct ProvidersResponse {
    // Absent while the core has not applied a configuration yet: it then sends null.
    std::optional<QMap<QString, ProviderDetailResponse>> providers;

    static ProvidersResponse decode(json::JsonObjectReader& r);
    static ProvidersResponse fromJson(const QByteArray& bytes);
};

} // namespace tarnwick::api
