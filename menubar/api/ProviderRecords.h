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

    bool operator==(const ProviderDetailResponse&) const = default;
};

struct ProvidersResponse {
    // Absent while the core has not applied a configuration yet: it then sends null.
    std::optional<QMap<QString, ProviderDetailResponse>> providers;

    // The reply in one pass: a provider's node list, which is most of the reply and which
    // nothing reads, is checked and skipped rather than built.
    static ProvidersResponse fromJson(const QByteArray& bytes);
};

} // namespace tarnwick::api
