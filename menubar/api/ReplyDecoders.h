#pragma once
// The providers' subscription figures from a "/providers/proxies" reply.

#include "menubar/api/ProviderSubscriptionInfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace tarnwick::api {

// The figures of each provider whose vehicle type is exactly "HTTP" and that carries
// subscription info, named by the key the reply lists it under, in ascending key order.
// Throws json::JsonDecodeError.
QList<ProviderSubscriptionInfo> decodeProviderSubscriptions(const QByteArray& body);

} // namespace tarnwick::api
