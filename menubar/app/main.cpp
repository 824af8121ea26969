// Entry of the tray application `Tarnwick`.
#include "common/coreapi/AllocatorSettings.h"
#include "common/error/Error.h"
#include "common/log/LogLine.h"
#include "common/settings/PreferencesFormat.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "menubar/app/AppDelegate.h"
#include "menubar/app/DialogWiring.h"
#include "menubar/app/EmergencyQuit.h"
#include "menubar/app/InstanceLock.h"
#include "menubar/app/QuitSignals.h"
#include "menubar/app/RestartInPlace.h"
#include "menubar/foundation/Logger.h"
#include "platform/shortcuts/GlobalShortcutRegistry.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QFile>
#include <QMessageBox>

#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// Marks the running tray app on the session bus; the dashboard looks for it by this name.
const QString kInstanceName = QStringLiteral("app.tarnwick");

// Says on standard error, in the log's line format, why this start ends. It ends before the
// logger exists: a log file of its own would prune the running app's files.
void sayOnStandardError(const QString& message) {
    const std::string line = tarnwick::log::formatLine(
        std::chrono::system_clock::now(), tarnwick::log::Level::Warning, "App", message.toStdString());
    std::fputs(line.c_str(), stderr);
}

void refuseSecondStart(QDBusConnection& sessionBus) {
    QString message;
    const QDBusReply<uint> owner = sessionBus.interface()->servicePid(kInstanceName);
    if (owner.isValid()) {
        message = QStringLiteral("Tarnwick is already running: process %1 holds the session bus name %2")
                      .arg(owner.value())
                      .arg(kInstanceName);
    } else {
        const QDBusError error = sessionBus.lastError();
        message =
            QStringLiteral("Tarnwick could not take the session bus name %1: %2")
                .arg(kInstanceName, error.isValid() ? error.message() : QStringLiteral("no reason given"));
    }
    sayOnStandardError(message);
}

// Takes the user's instance lock, or says who holds it. A lock that cannot be taken for another
// reason leaves the bus name alone to keep a second app out: `problem` says why, for the log.
bool takeInstanceLock(tarnwick::app::InstanceLock& lock, QString& path, QString& problem) {
    using tarnwick::app::InstanceLock;
    try {
        path = InstanceLock::defaultPath();
    } catch (const std::exception& error) {
        problem = QString::fromStdString(tarnwick::logTextOf(error));
        return true;
    }
    const InstanceLock::Outcome outcome = lock.take(path);
    problem = lock.problem();
    if (outcome != InstanceLock::Outcome::heldByAnother)
        return true;
    sayOnStandardError(
        lock.holder() > 0
            ? QStringLiteral("Tarnwick is already running: process %1 holds %2").arg(lock.holder()).arg(path)
            : QStringLiteral("Tarnwick is already running: another process holds %1").arg(path));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // before any thread
    tarnwick::trafficdb::applySqliteWriterSettings();
    // As given, before QApplication takes out the options it handles: a restart passes them all.
    QList<QByteArray> startArguments;
    for (int i = 0; i < argc; ++i)
        startArguments.append(QByteArray(argv[i]));
    QApplication app(argc, argv);
    QApplication::setOrganizationName("tarnwick");
    QApplication::setApplicationName("Tarnwick");
    // Every QSettings of the app saves through the checked writer (a full disk never empties one).
    tarnwick::settings::usePreferencesFormat();
    QApplication::setApplicationVersion(TARNWICK_VERSION);

    // Per user, whatever the bus: two apps of one user would fight over the one core.
    tarnwick::app::InstanceLock instanceLock;
    QString instanceLockPath;
    QString instanceLockProblem;
    if (!takeInstanceLock(instanceLock, instanceLockPath, instanceLockProblem))
        return 0;

    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    if (!sessionBus.isConnected()) {
        tarnwick::logWarning("App", "No session bus, running without the instance name: " +
                                        sessionBus.lastError().message());
    } else if (!sessionBus.registerService(kInstanceName)) {
        // A second tray app would fight the first over the core and the network settings.
        refuseSecondStart(sessionBus);
        return 0;
    }

    // What the shared code below the app reports (settings, identity, paths) goes to the log.
    tarnwick::routeSharedReportsToLog();
    if (!instanceLockProblem.isEmpty())
        tarnwick::logWarning("App", "Instance lock: " + instanceLockProblem);

    tarnwick::app::AppDelegate::Options options;
    options.shortcuts = &tarnwick::platform::GlobalShortcutRegistry::shared();
    options.services = tarnwick::app::AppServicesOptions::desktopApp();
    options.releaseInstanceName = [sessionBus, &instanceLock]() mutable {
        instanceLock.release();
        sessionBus.unregisterService(kInstanceName);
    };
    options.claimInstanceName = [sessionBus, &instanceLock, instanceLockPath]() mutable {
        if (!instanceLockPath.isEmpty())
            instanceLock.take(instanceLockPath);
        sessionBus.registerService(kInstanceName);
    };
    std::unique_ptr<tarnwick::app::AppDelegate> delegate;
    // SIGTERM, Ctrl-C, a closed terminal and the end of the desktop session (the session manager's
    // logout, the display or the session bus gone) quit the normal way.
    tarnwick::app::QuitSignals quitSignals;
    try {
        delegate = std::make_unique<tarnwick::app::AppDelegate>(std::move(options));
        delegate->followQuitRequests(quitSignals);
        // The display's end makes Qt end the process at once: the core and the network settings
        // are seen to first.
        tarnwick::app::emergency::install([&delegate](const QString& reason) {
            if (delegate)
                delegate->quitAtOnce(reason);
        });
        delegate->applicationDidFinishLaunching();
    } catch (const std::exception& error) {
        tarnwick::app::emergency::disarm();
        return tarnwick::app::AppDelegate::reportStartFailure(error, [](const QString& text) {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Tarnwick"), text, QMessageBox::Ok);
            box.exec();
        });
    }

    const int status = QApplication::exec();
    // Ended the usual way: whatever exits from here on has nothing left to stop.
    tarnwick::app::emergency::disarm();
    if (const std::optional<tarnwick::app::AppDelegate::InPlaceRestart> restart =
            delegate->inPlaceRestart()) {
        using namespace std::chrono_literals;
        const QByteArray program = QFile::encodeName(QCoreApplication::applicationFilePath());
        // A quit that ran out of time skips the destructors that may hang; the program runs anew.
        if (!delegate->quitTimedOut())
            delegate.reset();
        if (sessionBus.isConnected()) {
            sessionBus.unregisterService(kInstanceName);
            if (restart->reopenDashboard &&
                !tarnwick::app::waitUntilUnowned(sessionBus, tarnwick::app::kDashboardBusName, 5s))
                tarnwick::logWarning("App", "The dashboard did not close in time and keeps its language");
        }
        std::fflush(stdout);
        const QByteArray reason = tarnwick::app::runInPlace(tarnwick::app::restartCommand(
            program, startArguments, tarnwick::app::currentEnvironment(), restart->reopenDashboard));
        tarnwick::logError("App", "Restart failed: could not run " + QFile::decodeName(program) + ": " +
                                      QString::fromLocal8Bit(reason));
        return 1;
    }
    if (delegate->quitTimedOut()) {
        // Whatever still hangs (a core that does not stop, a tool that does not return) must not
        // hold the process in the destructors.
        std::fflush(stdout);
        ::_exit(status);
    }
    return status;
}
