/*
 * Picks the providers with subscription figures out of the decoded reply and copies those figures
 * into flat records.
 */
#include "menubar/api/ReplyDecoders.h"

namespace tarnwick::api {

QList<ProviderSubscriptionInfo> subscriptionFigures(const ProxyProvidersResponse& response) {
    QList<ProviderSubscriptionInfo> result;
    // QMap walks its keys in ascending order.
    for (auto it = response.providers.constBegin(); it != response.providers.constEnd(); ++it) {
        const ProxyProviderInfo& provider = it.value();
        if (provider.vehicleType != QStringLiteral("HTTP") || !provider.subscriptionInfo)
            continue;
        const SubscriptionInfo& figures = *provider.subscriptionInfo;
        // The initialiser is positional, so its order has to follow the fields of
        // ProviderSubscriptionInfo, with the map key last.
        result.append(ProviderSubscriptionInfo{figures.upload, figures.download, figures.total,
                                               figures.expire, figures.reset, it.key()});
    }
    return result;
}

} // namespace tarnwick::api
