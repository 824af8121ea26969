#pragma once
// Notifications between the tray app and the dashboard, as session-bus signals:
// path /com/tarnwick/Notifications, interface com.tarnwick.Notifications,
// signal Post(s name, a{sv} userInfo, b hasUserInfo).

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarnwick::bus {

inline constexpr const char* kNotificationsPath = "/com/tarnwick/Notifications";
inline constexpr const char* kNotificationsInterface = "com.tarnwick.Notifications";
inline constexpr const char* kPostSignal = "Post";

class DistributedNotifications : public QObject {
    Q_OBJECT
public:
    explicit DistributedNotifications(QDBusConnection connection = QDBusConnection::sessionBus(),
                                      QObject* parent = nullptr);

    // False when the session bus is not reachable; posting is then a no-op.
    bool isConnected() const;

    // Sends one Post signal. Values keep their types (text, Boolean, double, integer, lists, maps).
    // Without user info the receiver sees none, not an empty map.
    bool post(const QString& name, const std::optional<QVariantMap>& userInfo = std::nullopt);

Q_SIGNALS:
    // Every Post seen on the bus, this process's own included.
    void received(const QString& name, const std::optional<QVariantMap>& userInfo);

private Q_SLOTS:
    void onPost(const QString& name, const QVariantMap& userInfo, bool hasUserInfo);

private:
    QDBusConnection connection_;
};

} // namespace tarnwick::bus
