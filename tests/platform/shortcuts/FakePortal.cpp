/*
 * Plays the desktop portal's side of global shortcuts on the session bus. Both methods follow the
 * portal's request pattern: the call returns a request path at once, and the outcome follows as a
 * Response signal on that path. CreateSession has to come first, because BindShortcuts accepts
 * only the session path it stored, and a later CreateSession replaces that path.
 */
#include "tests/platform/shortcuts/FakePortal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QTimer>

#include <atomic>

namespace tarnwick::test {

// Written as one structure, a string and then a variant map; the reading operator below must take
// the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const FakePortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakePortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The process id keeps test programs apart and the counter keeps calls within one apart: process
// 4711 gets 4711_1, then 4711_2.
QString uniqueSuffix() {
    static std::atomic<int> counter{0};
    return QString::number(QCoreApplication::applicationPid()) + "_" + QString::number(++counter);
}

// Object paths allow neither colons nor dots, so the unique name ":1.42" becomes "1_42".
QString senderPart(QString uniqueName) {
    uniqueName.remove(0, 1);
    uniqueName.replace('.', '_');
    return uniqueName;
}

} // namespace

FakePortal::FakePortal()
    : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-portal-" + uniqueSuffix()))
    , serviceName_("com.tarnwick.test.portal.p" + uniqueSuffix()) {
    // Qt must know both the element and the list type before it can unpack the shortcuts argument
    // of BindShortcuts.
    qDBusRegisterMetaType<FakePortalShortcut>();
    qDBusRegisterMetaType<QList<FakePortalShortcut>>();
    // The service name is taken last, so a client that sees the name finds the object already
    // there.
    registered_ = connection_.isConnected() &&
                  connection_.registerObject(
                      kPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
                  connection_.registerService(serviceName_);
}

FakePortal::~FakePortal() {
    connection_.unregisterService(serviceName_);
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(connection_.name());
}

// Works only while a D-Bus call is being handled, since message() supplies the caller's name.
// Sender ":1.42" with token "t1" gives /org/freedesktop/portal/desktop/request/1_42/t1.
QString FakePortal::requestPath(const QString& token) const {
    return kPath + "/request/" + senderPart(message().service()) + "/" + token;
}

void FakePortal::respondLater(const QString& path, uint code, const QVariantMap& results) {
    // The zero timer fires after the slot has returned, so the caller gets the request path before
    // the Response. Passing `this` as context drops the answer if the portal is destroyed first.
    QTimer::singleShot(0, this, [this, path, code, results] {
        QDBusMessage signal = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << code << results;
        connection_.send(signal);
    });
}

QDBusObjectPath FakePortal::CreateSession(const QVariantMap& options) {
    const QString path = requestPath(options.value("handle_token").toString());
    session_ = kPath + "/session/" + senderPart(message().service()) + "/" +
               options.value("session_handle_token").toString();
    respondLater(path, 0, {{QStringLiteral("session_handle"), session_}});
    return QDBusObjectPath(path);
}

QDBusObjectPath FakePortal::BindShortcuts(const QDBusObjectPath& session,
                                          const QList<FakePortalShortcut>& shortcuts,
                                          const QString& parentWindow, const QVariantMap& options) {
    Q_UNUSED(parentWindow);
    const QString path = requestPath(options.value("handle_token").toString());
    if (session.path() == session_ && bindAnswer_ == 0)
        bound_ = shortcuts;
    // A wrong session gets 2 whatever answer the test has set, and leaves the bound shortcuts
    // alone.
    respondLater(path, session.path() == session_ ? bindAnswer_ : 2u, {});
    // The Response is only queued at this point, so a listener runs before it is sent.
    Q_EMIT bindRequested();
    return QDBusObjectPath(path);
}

// The session is a parameter so that a test can also send a signal for a session other than the
// current one.
void FakePortal::emitShortcutSignal(const QString& name, const QString& id, const QString& session) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(0) << QVariantMap();
    connection_.send(signal);
}

} // namespace tarnwick::test

#include "moc_FakePortal.cpp"
