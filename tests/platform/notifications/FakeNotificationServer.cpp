/*
 * Plays the desktop's notification service on the session bus, so that client code can be tested
 * without a real desktop. Calls arriving over the bus are recorded and answered, and the test
 * triggers clicks and expiry itself, which go out as the bus signals a real server would send. The
 * notifications now shown are kept by id and decide whether an id is reused and whether closing
 * sends a signal.
 */
#include "tests/platform/notifications/FakeNotificationServer.h"

#include <QCoreApplication>
#include <QDBusMessage>

#include <atomic>

namespace tarnwick::test {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The process id separates test programs running at once, and the counter separates servers within
// one program.
QString uniqueSuffix() {
    static std::atomic<int> counter{0};
    return QString::number(QCoreApplication::applicationPid()) + "_" + QString::number(++counter);
}

} // namespace

// The "p" is needed because no part of a bus name may begin with a digit.
FakeNotificationServer::FakeNotificationServer(QStringList capabilities)
    : connection_(
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notifications-" + uniqueSuffix()))
    , serviceName_("com.tarnwick.test.Notifications.p" + uniqueSuffix())
    , capabilities_(std::move(capabilities)) {
    // The object is exported before the name is claimed, so a client that sees the name can
    // already call it. With no session bus the chain stops at the first step and registered_ is
    // false.
    registered_ = connection_.isConnected() &&
                  connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(serviceName_);
}

FakeNotificationServer::~FakeNotificationServer() {
    connection_.unregisterService(serviceName_);
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(connection_.name());
}

QStringList FakeNotificationServer::GetCapabilities() {
    ++capabilityCalls_;
    return capabilities_;
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
    Q_UNUSED(appIcon);
    Q_UNUSED(expireTimeout);
    Notification n{0, appName, replacesId, summary, body, actions, hints};
    // A failing call is still recorded, with id 0, and still announced, so a test can wait for it.
    // Once the error reply is sent, the returned 0 is not delivered.
    if (!notifyError_.isEmpty()) {
        notifyCalls_.append(n);
        sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), notifyError_);
        Q_EMIT notified();
        return 0;
    }
    // An id is reused only while its notification is shown. Replacing 3 after 3 was closed gives a
    // new id.
    n.id = (replacesId != 0 && shown_.contains(replacesId)) ? replacesId : nextId_++;
    notifyCalls_.append(n);
    shown_.insert(n.id, n);
    Q_EMIT notified();
    return n.id;
}

void FakeNotificationServer::CloseNotification(uint id) {
    closeCalls_.append(id);
    // Closing an unknown id is recorded but sends no signal. Reason 3 means closed by a call, and
    // both values are unsigned, as the signal's signature requires.
    if (shown_.remove(id) > 0)
        emitSignal(QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(3u)});
    Q_EMIT closed();
}

// The notification stays in shown_ after a click, so it can still be replaced or closed.
void FakeNotificationServer::clickNotification(uint id) {
    emitSignal(QStringLiteral("ActionInvoked"), {QVariant::fromValue(id), QStringLiteral("default")});
}

void FakeNotificationServer::expireNotification(uint id) {
    shown_.remove(id);
    // Reason 1 means expired. Unlike closing, this is sent even for an id that is not shown.
    emitSignal(QStringLiteral("NotificationClosed"), {QVariant::fromValue(id), QVariant::fromValue(1u)});
}

void FakeNotificationServer::emitSignal(const QString& name, const QVariantList& arguments) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, name);
    signal.setArguments(arguments);
    connection_.send(signal);
}

} // namespace tarnwick::test

#include "moc_FakeNotificationServer.cpp"
