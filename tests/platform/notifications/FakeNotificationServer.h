#pragma once
// A stand-in org.freedesktop.Notifications server on the test's session bus, under a name of its
// own so that test processes running side by side do not meet.

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tarnwick::test {

class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notification {
        uint id = 0;
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("body"),
                                                                QStringLiteral("actions")});
    ~FakeNotificationServer() override;

    bool isRegistered() const { return registered_; }
    QString serviceName() const { return serviceName_; }

    // Every Notify call, in order.
    const QList<Notification>& notifyCalls() const { return notifyCalls_; }
    // What is on screen now, by id.
    const QMap<uint, Notification>& shown() const { return shown_; }
    QList<uint> closeCalls() const { return closeCalls_; }
    int capabilityCalls() const { return capabilityCalls_; }

    // The next Notify calls answer with this D-Bus error.
    void failNotify(const QString& errorMessage) { notifyError_ = errorMessage; }
    // The user clicks a notification.
    void clickNotification(uint id);
    // The server closes a notification itself (expired).
    void expireNotification(uint id);

public Q_SLOTS:
    // The server's methods, called over the bus.
    QStringList GetCapabilities();
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);

Q_SIGNALS:
    void notified();
    void closed();

private:
    void emitSignal(const QString& name, const QVariantList& arguments);

    QDBusConnection connection_;
    QString serviceName_;
    bool registered_ = false;
    QStringList capabilities_;
    QString notifyError_;
    uint nextId_ = 1;
    QList<Notification> notifyCalls_;
    QMap<uint, Notification> shown_;
    QList<uint> closeCalls_;
    int capabilityCalls_ = 0;
};

} // namespace tarnwick::test
