#pragma once
// Global shortcuts on Wayland through the desktop portal's GlobalShortcuts interface: one
// session, all shortcuts bound at once (the desktop may ask the user to confirm or choose keys),
// the action on Deactivated (the combination's release).

#include "platform/shortcuts/ShortcutBackend.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QSet>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace tarnwick::platform {

class PortalShortcutBackend final : public ShortcutBackend {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
    static constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

    // `service` is the portal's bus name; tests use their own stand-in.
    explicit PortalShortcutBackend(QDBusConnection bus = QDBusConnection::sessionBus(),
                                   QString service = QString::fromLatin1(kService),
                                   QObject* parent = nullptr);
    ~PortalShortcutBackend() override;

    ShortcutAvailability availability() const override { return availability_; }
    QString unavailableReason() const override { return reason_; }
    QString kind() const override { return QStringLiteral("portal"); }
    void setBindings(const QList<ShortcutBinding>& bindings) override;

    // Asks the portal for a session; `availability` stays `starting` until the shortcuts are bound.
    void start();

private Q_SLOTS:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);

private:
    struct Response {
        uint code = 2;
        QVariantMap results;
    };
    QCoro::Task<void> openSession();
    QCoro::Task<void> bind();
    // Calls a portal method that answers through a Request object's Response signal.
    QCoro::Task<std::optional<Response>> request(QString method, QVariantList arguments, QString handleToken,
                                                 std::chrono::milliseconds timeout);
    void fail(const QString& reason);
    void becomeAvailable();

    QDBusConnection bus_;
    QString service_;
    ShortcutAvailability availability_ = ShortcutAvailability::starting;
    QString reason_;
    bool started_ = false;
    QString sessionHandle_;
    std::optional<QList<ShortcutBinding>> pendingBindings_;
    bool binding_ = false;
    QSet<QString> boundNames_;
    QSet<QString> pressed_;
};

} // namespace tarnwick::platform
