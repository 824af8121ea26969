#pragma once
// Notifications between the tray app and the dashboard, as session-bus signals:
// path /com/tarnwick/Notifications, interface com.tarnwick.Notifications,
// signal Post(s name, a{sv} userInfo, b hasUserInfo).

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarnwick::bus {

inline constexpr const char* kNotificationsPath = "/com/tarnwick/Notifications";
inline constexpr const char* kNotificationsInterface = "com.tarnwick.Notifications";
inline constexpr const char* kPostSignal = "Post";

// A Post above these is refused before its user info is decoded: any same-user process can post,
// and a million-key map once held hundreds of megabytes after it was gone. Every key, list item
// and value counts, and every text's and byte array's size; the largest real post (the profile
// list) stays far below both.
inline constexpr qsizetype kMaxPostValues = 65536;
inline constexpr qsizetype kMaxPostTextBytes = 4 * 1024 * 1024;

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
    // Every Post seen on the bus, this process's own included, except those refused as too large
    // or not of the Post signature.
    void received(const QString& name, const std::optional<QVariantMap>& userInfo);
    // A signal named Post on the notifications path whose arguments are not those of a Post (the
    // flag left out, say), with the name it carried and why it was not taken, for the receiver to
    // report.
    void refused(const QString& name, const QString& reason);

private Q_SLOTS:
    // The raw message: Qt leaves the map undecoded until it is read, so the size is checked first.
    void onPost(const QDBusMessage& message);

private:
    QDBusConnection connection_;
    bool refusalLogged_ = false;
};

} // namespace tarnwick::bus
