#pragma once
// Whether the tray app runs: it owns the session-bus name "app.tarnwick" while it does.

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QDBusServiceWatcher;

namespace tarnwick::bus {
class DistributedNotifications;
}

namespace tarnwick::dashboard::configs {

inline const QString kTrayAppBusName = QStringLiteral("app.tarnwick");

// True when `trayAppBusName` has an owner on `connection` (the name compares exactly).
bool isMainAppRunning(const QDBusConnection& connection, const QString& trayAppBusName = kTrayAppBusName);

using MainAppCheck = std::function<bool()>;

// The check on the given connection, asked afresh each time.
MainAppCheck mainAppCheckOn(QDBusConnection connection);

// Follows the tray app's coming and going on the bus, and hears it announce its quit.
class TrayAppWatcher final : public QObject {
    Q_OBJECT
public:
    // `notifications` outlives the watcher.
    TrayAppWatcher(QDBusConnection connection, bus::DistributedNotifications& notifications,
                   const QString& trayAppBusName = kTrayAppBusName, QObject* parent = nullptr);

    bool isRunning() const { return running_; }

Q_SIGNALS:
    void runningChanged(bool running);
    // The user quit the tray app ("com.tarnwick.app.willTerminate"); a relaunch says nothing.
    void trayAppQuit();

private:
    void setRunning(bool running);
    void onNotification(const QString& name, const std::optional<QVariantMap>& userInfo);

    QDBusServiceWatcher* watcher_ = nullptr;
    bool running_ = false;
};

} // namespace tarnwick::dashboard::configs
