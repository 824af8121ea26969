#pragma once
// A subscription's usage figures as "subscriptions.json" stores them: the control-API client's
// record, with the JSON helpers the subscription records use.

#include "menubar/api/ProviderSubscriptionInfo.h"

#include <QJsonObject>
#include <QString>

namespace tarnwick::profiles {

using ProviderSubscriptionInfo = api::ProviderSubscriptionInfo;

// "Upload", "Download", "Total", "Expire", "Reset" always; "providerName" only when set.
QJsonObject encodeTrafficFigures(const ProviderSubscriptionInfo& info);
// The first four keys are required integers; "Reset" absent or null is 0. Throws
// json::JsonDecodeError.
ProviderSubscriptionInfo decodeTrafficFigures(const QJsonObject& object, const QString& path);

} // namespace tarnwick::profiles
