#include "menubar/api/ReplyDecoders.h"

#include "common/json/JsonReader.h"
#include "menubar/api/ProviderRecords.h"

#include <optional>

namespace tarnwick::api {

QList<ProviderSubscriptionInfo> decodeProviderSubscriptions(const QByteArray& body) {
    const ProvidersResponse response = ProvidersResponse::fromJson(body);
    QList<ProviderSubscriptionInfo> result;
    if (!response.providers)
        return result;
    // QMap walks its keys in ascending order.
    for (auto it = response.providers->constBegin(); it != response.providers->constEnd(); ++it) {
        const ProviderDetailResponse& provider = it.value();
        if (provider.vehicleType != QStringLiteral("HTTP") || !provider.subscriptionInfo)
            continue;
        ProviderSubscriptionInfo info = *provider.subscriptionInfo;
        info.providerName = it.key();
        result.append(std::move(info));
    }
    return result;
}

} // namespace tarnwick::api
