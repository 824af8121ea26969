#pragma once
// Desktop notifications through org.freedesktop.Notifications on the session bus; each
// identifier keeps the server's id of its notification so a new one replaces it.

#include "platform/notifications/NotificationCenter.h"

#include <QDBusConnection>
#include <QHash>

#include <memory>
#include <optional>

namespace tarnwick::platform {

class NotificationPostGate;

class FreedesktopNotificationCenter final : public NotificationCenter {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    // Hint key that carries a user-info entry; vendor hints must start with "x-".
    static constexpr const char* kUserInfoHintPrefix = "x-tarnwick-";

    // `service` is the bus name of the notification server; tests use their own stand-in.
    explicit FreedesktopNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(),
                                           QString service = QString::fromLatin1(kService),
                                           QString appName = QStringLiteral("Tarnwick"),
                                           QObject* parent = nullptr);
    ~FreedesktopNotificationCenter() override;

    // "Authorised" means a notification server answers on the bus.
    QCoro::Task<void> requestAuthorization() override;
    QCoro::Task<void> add(NotificationRequest request) override;
    void removeAllDelivered() override;

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QCoro::Task<QStringList> capabilities();

    QDBusConnection bus_;
    QString service_;
    QString appName_;
    std::optional<bool> bodyMarkup_;
    QHash<QString, uint> idOfIdentifier_;
    QHash<uint, QString> identifierOfId_;
    // Posts in flight by identifier: a second post waits for the first to learn the id it replaces.
    QHash<QString, std::shared_ptr<NotificationPostGate>> inFlight_;
};

} // namespace tarnwick::platform
