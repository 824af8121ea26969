#include "menubar/bridge/DashboardCommandBridge.h"

#include "common/bus/DistributedNotifications.h"
#include "menubar/services/Logger.h"

namespace tarnwick::bridge {

namespace {
const QString kApp = QStringLiteral("App");
}

DashboardCommandBridge::DashboardCommandBridge(bus::DistributedNotifications& notifications,
                                               DashboardCommandHandler& handler, QObject* parent)
    : QObject(parent)
    , handler_(handler) {
    // The bus delivers on the thread the notifications object lives on: the main thread.
    connect(&notifications, &bus::DistributedNotifications::received, this, &DashboardCommandBridge::receive);
}

void DashboardCommandBridge::receive(const QString& name, const std::optional<QVariantMap>& userInfo) {
    std::optional<DashboardCommand> command = readDashboardCommand(name, userInfo);
    if (!command)
        return;
    if (const std::optional<QString> refusal = refusalOf(*command)) {
        logWarning(kApp, QStringLiteral("Dashboard command refused: ") + commandName(*command) +
                             QStringLiteral(", ") + *refusal);
        return;
    }
    if (std::holds_alternative<HotReloadConfig>(*command))
        logDebug(kApp, QStringLiteral("Received hotReloadConfig request from Dashboard"));
    else if (std::holds_alternative<RestartKernel>(*command))
        logDebug(kApp, QStringLiteral("Received restartKernel request from Dashboard"));
    handler_.handle(std::move(*command));
}

} // namespace tarnwick::bridge

#include "moc_DashboardCommandBridge.cpp"
