#include "dashboard/overview/CoreMixedPort.h"

#include "dashboard/api/DashboardOperations.h"

namespace tarnwick::dashboard::overview {

namespace {

QCoro::Task<std::optional<quint16>> askMixedPort(std::shared_ptr<api::ClashAPIClient> client) {
    try {
        // The core's own keys: the mixed port comes as "mixed-port".
        auto asking = client->getConfigs(api::ConfigKeys::camelCaseThenKebabCase);
        const api::ClashConfig config = co_await std::move(asking);
        co_return mixedPortOf(config);
    } catch (const std::exception&) {
        // No core, or one that did not answer (the client logs it): the look-up goes direct.
        co_return std::nullopt;
    }
}

} // namespace

SystemNetworkProbes::MixedPortSource coreMixedPort(std::shared_ptr<api::ClashAPIClient> client) {
    return [client]() { return askMixedPort(client); };
}

} // namespace tarnwick::dashboard::overview
