// The routing mode (rule, global, direct) kept in step between the menu, the saved settings and
// the core.
#include "common/bus/NotificationBus.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/ClashController.h"
#include "menubar/services/AppSettingsStore.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::controller {

void ClashController::setProxyMode(ProxyMode mode) {
    ++proxyModeSets_;
    if (proxyModeRawValue(proxyMode_) == proxyModeRawValue(mode))
        return;
    publish(proxyMode_, mode, &ClashController::proxyModeChanged);
    AppSettings settings = services_.appSettings->load();
    settings.proxyMode = mode;
    services_.appSettings->save(settings);
    detach(applyProxyModeToCore(mode));
}

QCoro::Task<void> ClashController::applyProxyModeToCore(ProxyMode mode) {
    const QPointer<ClashController> self(this);
    const std::shared_ptr<api::ClashAPIClient> client = modeClient_;
    if (!client)
        co_return;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("mode"), proxyModeRawValue(mode)}})
                                .toJson(QJsonDocument::Compact);
    try {
        co_await client->request(QStringLiteral("PATCH"), QStringLiteral("/configs"), body);
        // Every successful change reaches the core twice.
        co_await client->request(QStringLiteral("PATCH"), QStringLiteral("/configs"), body);
        // The dashboard reads the mode from the core once it holds it.
        if (self)
            postDistributed(notification::proxyModeDidChange);
    } catch (const std::exception&) {
        // The menu keeps the new mode until the next sync with the core.
    }
}

QCoro::Task<void> ClashController::syncProxyModeFromCore() {
    const QPointer<ClashController> self(this);
    const std::shared_ptr<api::ClashAPIClient> client = modeClient_;
    if (!client)
        co_return;
    const quint64 setsBefore = proxyModeSets_;
    // A late answer still counts: the core's requests can queue behind a large one for a while,
    // and an open menu takes the mode through the notification below whenever it comes.
    std::optional<api::ClashConfig> config;
    try {
        config = co_await client->getConfigs();
    } catch (const std::exception&) {
        // The mode shown stays until the next sync.
    }
    if (!self || !config || !config->mode || proxyModeSets_ != setsBefore)
        co_return;
    const std::optional<ProxyMode> mode = proxyModeFromRawValue(*config->mode);
    if (!mode || *mode == proxyMode_)
        co_return;
    publish(proxyMode_, *mode, &ClashController::proxyModeChanged);
    services_.bus->post(notification::proxyModeChanged,
                        {{notification::key::mode, QVariant::fromValue(*mode)}});
    postDistributed(notification::proxyModeDidChange);
}

QCoro::Task<void> ClashController::keepProxyModeFromCore() {
    const QPointer<ClashController> self(this);
    const ProxyMode before = proxyMode_;
    co_await syncProxyModeFromCore();
    if (!self || proxyMode_ == before)
        co_return;
    AppSettings settings = services_.appSettings->load();
    settings.proxyMode = proxyMode_;
    services_.appSettings->save(settings);
}

void ClashController::keepProxyModeSetByDashboard(ProxyMode mode) {
    ++proxyModeSets_;
    if (mode == proxyMode_)
        return;
    publish(proxyMode_, mode, &ClashController::proxyModeChanged);
    services_.bus->post(notification::proxyModeChanged,
                        {{notification::key::mode, QVariant::fromValue(mode)}});
    AppSettings settings = services_.appSettings->load();
    settings.proxyMode = mode;
    services_.appSettings->save(settings);
}

} // namespace tarnwick::controller
