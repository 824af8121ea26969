#pragma once
// The proxied look-up's way through the core: its mixed port from GET /configs.

#include "dashboard/overview/NetworkProbes.h"

#include <memory>

namespace tarnwick::api {
class ClashAPIClient;
}

namespace tarnwick::dashboard::overview {

// Asks `client` each time; none when the core does not answer or has no mixed port.
SystemNetworkProbes::MixedPortSource coreMixedPort(std::shared_ptr<api::ClashAPIClient> client);

} // namespace tarnwick::dashboard::overview
