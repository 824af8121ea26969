#pragma once
// A stand-in desktop portal with the GlobalShortcuts interface on the test's session bus, under a
// name of its own.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tarnwick::test {

struct FakePortalShortcut {
    QString id;
    QVariantMap properties;
};

class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    FakePortal();
    ~FakePortal() override;

    bool isRegistered() const { return registered_; }
    QString serviceName() const { return serviceName_; }
    QDBusConnection& connection() { return connection_; }
    uint version() const { return 1; }

    // The answer to the next BindShortcuts: 0 binds, 1 is the user declining.
    void answerBindWith(uint code) { bindAnswer_ = code; }
    const QList<FakePortalShortcut>& boundShortcuts() const { return bound_; }
    QString sessionPath() const { return session_; }

    // Key down and key up of a bound shortcut, as the desktop reports them.
    void activate(const QString& id) { emitShortcutSignal(QStringLiteral("Activated"), id, session_); }
    void deactivate(const QString& id) { emitShortcutSignal(QStringLiteral("Deactivated"), id, session_); }
    void emitShortcutSignal(const QString& name, const QString& id, const QString& session);

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options);
    QDBusObjectPath BindShortcuts(const QDBusObjectPath& session,
                                  const QList<tarnwick::test::FakePortalShortcut>& shortcuts,
                                  const QString& parentWindow, const QVariantMap& options);

Q_SIGNALS:
    void bindRequested();

private:
    QString requestPath(const QString& token) const;
    void respondLater(const QString& requestPath, uint code, const QVariantMap& results);

    QDBusConnection connection_;
    QString serviceName_;
    bool registered_ = false;
    uint bindAnswer_ = 0;
    QList<FakePortalShortcut> bound_;
    QString session_;
};

// Sends a signal on the bus when a test action runs.
class ActionProbe : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired(const QString& name);
};

} // namespace tarnwick::test

Q_DECLARE_METATYPE(tarnwick::test::FakePortalShortcut)
