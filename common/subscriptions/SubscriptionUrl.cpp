#include "common/subscriptions/SubscriptionUrl.h"

namespace tarnwick::subscriptions {

std::optional<QUrl> subscriptionUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const bool http = url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
    if (!url.isValid() || !http || url.host().isEmpty())
        return std::nullopt;
    return url;
}

} // namespace tarnwick::subscriptions
