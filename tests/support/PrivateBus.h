#pragma once
// A dbus-daemon of this test's own: tests that count notifications on the bus do not hear what
// parallel test programs post on the shared session bus. The daemon ends with the object.

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace tarnwick::test {

class PrivateBus {
public:
    // `dataHome`, when given, is the daemon's XDG_DATA_HOME: services described in its
    // dbus-1/services folder can be started by the bus.
    explicit PrivateBus(const QString& dataHome = QString());
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when no daemon could be started (the test should skip).
    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }
    // Ends the daemon now, as a session's end does (SIGKILL: it says goodbye to no one).
    void end();
    // A new connection to the bus under a name of this process's choosing; each one is a
    // separate client with its own unique bus name.
    QDBusConnection connect(const QString& connectionName);

private:
    QProcess daemon_;
    QString address_;
    QStringList connections_;
};

} // namespace tarnwick::test
