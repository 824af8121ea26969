/*
 * Receives notifications from the session bus, turns those that are dashboard commands into typed
 * values and passes them to the handler. Each one goes through reading, then the check by
 * refusalOf, and reaches handle only after both; a command that fails the check goes to refused
 * instead.
 */
#include "menubar/bridge/DashboardCommandBridge.h"

#include "common/bus/DistributedNotifications.h"
#include "menubar/bridge/DashboardNotifications.h"
#include "menubar/foundation/Logger.h"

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
    connect(&notifications, &bus::DistributedNotifications::refused, this, &DashboardCommandBridge::refuse);
}

void DashboardCommandBridge::refuse(const QString& name, const QString& reason) {
    // Names that are not commands are passed over without a log line. Only the part after the last
    // dot is logged: a.b.c appears as c.
    if (command::all().contains(name))
        logWarning(kApp, QStringLiteral("Dashboard command refused: ") + name.section(QLatin1Char('.'), -1) +
                             QStringLiteral(", ") + reason);
}

void DashboardCommandBridge::receive(const QString& name, const std::optional<QVariantMap>& userInfo) {
    QString unreadable;
    std::optional<DashboardCommand> command = readDashboardCommand(name, userInfo, &unreadable);
    // Nothing reaches the handler here, so the sender gets no reply. An empty text means the
    // notification is dropped without a log line.
    if (!command) {
        // Another program on the session bus may post anything under these names; the log's
        // repeat damping keeps a flood of one kind to a line now and then.
        if (!unreadable.isEmpty())
            logWarning(kApp, QStringLiteral("Dashboard command refused: ") +
                                 name.section(QLatin1Char('.'), -1) + QStringLiteral(", ") + unreadable);
        return;
    }
    if (const std::optional<i18n::Phrase> refusal = refusalOf(*command)) {
        logWarning(kApp, QStringLiteral("Dashboard command refused: ") + commandName(*command) +
                             QStringLiteral(", ") + refusal->english);
        handler_.refused(*command, *refusal);
        return;
    }
    if (std::holds_alternative<HotReloadConfig>(*command))
        logDebug(kApp, QStringLiteral("Received hotReloadConfig request from Dashboard"));
    else if (std::holds_alternative<RestartCore>(*command))
        logDebug(kApp, QStringLiteral("Received restartKernel request from Dashboard"));
    // The command is moved away here, so whatever needs to look at it has to come before.
    handler_.handle(std::move(*command));
}

} // namespace tarnwick::bridge

#include "moc_DashboardCommandBridge.cpp"
