#pragma once
// The providers' subscription figures from a "/providers/proxies" reply.

#include "common/coreapi/ProviderRecords.h"
#include "menubar/api/ProviderSubscriptionInfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace tarnwick::api {

// The figures of each provider whose vehicle type is exactly "HTTP" and that carries
// subscription info, named by the key the reply lists it under, in ascending key order.
QList<ProviderSubscriptionInfo> subscriptionFigures(const ProxyProvidersResponse& response);

} // namespace tarnwick::api
