#pragma once
// Notices that the session bus has gone (its daemon ended with the session): the app can no
// longer be reached by its name or by the dashboard, and a new session's Tarnwick would drive
// the same core.

#include <QDBusConnection>
#include <QObject>

namespace tarnwick::platform {

class SessionBusWatch final : public QObject {
    Q_OBJECT
public:
    // Watches `bus` (the session bus) when it is connected.
    explicit SessionBusWatch(QDBusConnection bus, QObject* parent = nullptr);

    bool isWatching() const { return watching_; }

Q_SIGNALS:
    // Once, when the connection to the bus is lost.
    void ended();

private Q_SLOTS:
    void disconnected();

private:
    bool watching_ = false;
    bool ended_ = false;
};

} // namespace tarnwick::platform
