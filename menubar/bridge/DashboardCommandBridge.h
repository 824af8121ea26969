#pragma once
// Receives the dashboard's commands from the session bus and hands each one, read and checked,
// to its handler on the main thread. Registered once at launch; stays for the life of the app.

#include "menubar/bridge/DashboardCommands.h"

#include <QObject>
#include <QPointer>

#include <optional>

namespace tarnwick::bus {
class DistributedNotifications;
}

namespace tarnwick::bridge {

// What carries the commands out. Each call returns at once; long work runs on in tasks.
class DashboardCommandHandler {
public:
    virtual ~DashboardCommandHandler() = default;
    virtual void handle(DashboardCommand command) = 0;
    // A command refused before it was handled (already logged), with the reason.
    virtual void refused(const DashboardCommand& command, const i18n::Phrase& reason) = 0;
};

class DashboardCommandBridge : public QObject {
    Q_OBJECT
public:
    // Both outlive the bridge.
    DashboardCommandBridge(bus::DistributedNotifications& notifications, DashboardCommandHandler& handler,
                           QObject* parent = nullptr);

    // One received notification: unknown names are dropped silently; unreadable commands (a key
    // missing or of another type) and refused ones are logged ("Dashboard command refused: …",
    // WARN, "App"); a refused one also goes to the handler's `refused`.
    void receive(const QString& name, const std::optional<QVariantMap>& userInfo);
    // A Post the bus refused (not of the Post signature): logged like an unreadable command when
    // it carries a command's name.
    void refuse(const QString& name, const QString& reason);

private:
    DashboardCommandHandler& handler_;
};

} // namespace tarnwick::bridge
