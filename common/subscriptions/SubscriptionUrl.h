#pragma once
// The addresses a subscription may have, checked alike by the tray app and the dashboard's sheets.

#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::subscriptions {

// An http or https address with a host, as a subscription must have; nullopt otherwise.
std::optional<QUrl> subscriptionUrl(const QString& text);

} // namespace tarnwick::subscriptions
