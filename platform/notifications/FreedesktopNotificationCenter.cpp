/*
 * Posts notifications to the desktop's server over D-Bus and maps its numeric ids to the caller's
 * identifiers and back. add() takes turns per identifier through inFlight_, asks once whether
 * bodies are markup, sends Notify and records the returned id in both maps. The server's signals
 * use those maps to report clicks and to forget closed notifications. Coroutines here can outlive
 * the center, so they check a QPointer after each wait before touching members.
 */
#include "platform/notifications/FreedesktopNotificationCenter.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>

namespace tarnwick::platform {

namespace {

constexpr int kCallTimeoutMs = 5000;

// Turns an error reply, a timeout included, into the exception that callers see. Only the two
// "nobody there" errors set noService; a server that refuses or answers too late does not.
NotificationError callFailed(const QDBusMessage& reply) {
    // The bus's answer when nobody owns the service's name and no service file starts one.
    const bool noService = reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    return NotificationError(ErrorCategory::ConnectionLost,
                             (reply.errorName() + ": " + reply.errorMessage()).toStdString(), noService);
}

} // namespace

// Signals the end of one post, so the next post with the same identifier knows the id to replace.
class NotificationPostGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Emitted by Turn's destructor in add(), on success and failure alike, so it tells waiters
    // that the turn is over and not that the post worked.
    void done();
};

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QDBusConnection bus, QString service,
                                                             QString appName, QObject* parent)
    : NotificationCenter(parent)
    , bus_(std::move(bus))
    , service_(std::move(service))
    , appName_(std::move(appName)) {
    // Naming the service makes the bus deliver only what the server itself sends.
    bus_.connect(service_, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                 QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    // QtDBus matches these slots by their written signature at run time, so renaming one or
    // changing its parameter types breaks the delivery without a compile error.
    bus_.connect(service_, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                 QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() = default;

// Asks the server afresh on each call and throws NotificationError on an error or empty reply;
// storing the answer is left to the callers.
QCoro::Task<QStringList> FreedesktopNotificationCenter::capabilities() {
    QDBusMessage message =
        QDBusMessage::createMethodCall(service_, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                       QStringLiteral("GetCapabilities"));
    QDBusPendingCall call = bus_.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw callFailed(reply);
    if (reply.arguments().isEmpty())
        throw NotificationError(ErrorCategory::BadReply, "GetCapabilities: empty reply");
    co_return reply.arguments().constFirst().toStringList();
}

// Shows no prompt: an answer to GetCapabilities is the whole test, and a failure passes through to
// the caller as an exception. The answer also saves add() its own query.
QCoro::Task<void> FreedesktopNotificationCenter::requestAuthorization() {
    QPointer<FreedesktopNotificationCenter> self(this);
    const QStringList caps = co_await capabilities();
    if (self)
        self->bodyMarkup_ = caps.contains(QStringLiteral("body-markup"));
}

QCoro::Task<void> FreedesktopNotificationCenter::add(NotificationRequest request) {
    QPointer<FreedesktopNotificationCenter> self(this);
    const QString identifier = request.identifier;

    // A loop, since several posts may wait on one gate. The first to resume registers its own
    // gate, and the others find that one and wait again. Posts without an identifier replace
    // nothing and never wait.
    while (!identifier.isEmpty() && inFlight_.contains(identifier)) {
        // This copy keeps the gate alive during the wait, after its owner has finished and dropped
        // it from inFlight_.
        std::shared_ptr<NotificationPostGate> earlier = inFlight_.value(identifier);
        co_await qCoro(earlier.get(), &NotificationPostGate::done);
        if (!self)
            throw NotificationError(ErrorCategory::Cancelled, "Notification center closed");
    }
    auto mine = std::make_shared<NotificationPostGate>();
    if (!identifier.isEmpty())
        inFlight_.insert(identifier, mine);

    // Ends this post's turn on every path, also when the post fails.
    struct Turn {
        QPointer<FreedesktopNotificationCenter> center;
        QString identifier;
        std::shared_ptr<NotificationPostGate> gate;
        ~Turn() {
            // The entry goes before done() is emitted, so a resumed waiter finds the identifier
            // free. done() is emitted even when the center is gone; otherwise the waiters would
            // never wake to throw Cancelled.
            if (center && !identifier.isEmpty() && center->inFlight_.value(identifier) == gate)
                center->inFlight_.remove(identifier);
            Q_EMIT gate->done();
        }
    } turn{self, identifier, mine};

    // Reached when requestAuthorization() has not stored an answer. If the query fails,
    // bodyMarkup_ stays empty, this body goes out unescaped and the next post asks again.
    if (!bodyMarkup_) {
        try {
            const QStringList caps = co_await capabilities();
            if (!self)
                throw NotificationError(ErrorCategory::Cancelled, "Notification center closed");
            bodyMarkup_ = caps.contains(QStringLiteral("body-markup"));
        } catch (const NotificationError&) {
            if (!self)
                throw;
            // Notify below reports the real failure.
        }
    }

    // Servers with body markup read "<" and "&" as markup; the text must show as given.
    const QString body = bodyMarkup_.value_or(false) ? request.body.toHtmlEscaped() : request.body;
    QVariantMap hints;
    if (request.defaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    for (auto it = request.userInfo.cbegin(); it != request.userInfo.cend(); ++it)
        hints.insert(QString::fromLatin1(kUserInfoHintPrefix) + it.key(), it.value());
    // Read only now, after the waits, so that it sees the id stored by an earlier post or its
    // removal by a close. 0 asks the server for a new notification.
    const uint replaces = identifier.isEmpty() ? 0u : idOfIdentifier_.value(identifier, 0u);

    QDBusMessage message = QDBusMessage::createMethodCall(
        service_, QString::fromLatin1(kPath), QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // The order and the C++ types make up the D-Bus signature, so ids must stay uint and the
    // timeout int. The "default" action is what a click on the notification invokes, and -1 leaves
    // the display time to the server.
    message << appName_ << replaces << QString() << request.title << body
            << QStringList{QStringLiteral("default"), QString()} << hints << int(-1);
    QDBusPendingCall call = bus_.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (!self)
        throw NotificationError(ErrorCategory::Cancelled, "Notification center closed");
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw callFailed(reply);
    bool ok = false;
    const uint id = reply.arguments().isEmpty() ? 0u : reply.arguments().constFirst().toUInt(&ok);
    if (!ok || id == 0)
        throw NotificationError(ErrorCategory::BadReply, "Notify: the server returned no notification id");
    if (!identifier.isEmpty()) {
        // A server may answer a replacement with a new id. If 7 was to be replaced and 9 comes
        // back, the entry for 7 is dropped so that both maps speak of 9.
        if (replaces != 0 && replaces != id)
            identifierOfId_.remove(replaces);
        idOfIdentifier_.insert(identifier, id);
    }
    // Recorded even without an identifier, so that clicks are still recognised and
    // removeAllDelivered() can close it.
    identifierOfId_.insert(id, identifier);
}

void FreedesktopNotificationCenter::removeAllDelivered() {
    // The ids are copied before the maps are cleared. The NotificationClosed signals that follow
    // then find no entry and are ignored.
    const QList<uint> ids = identifierOfId_.keys();
    idOfIdentifier_.clear();
    identifierOfId_.clear();
    for (uint id : ids) {
        QDBusMessage message = QDBusMessage::createMethodCall(service_, QString::fromLatin1(kPath),
                                                              QString::fromLatin1(kInterface),
                                                              QStringLiteral("CloseNotification"));
        message << id;
        // The reply is not awaited, so a failed close goes unnoticed by the caller.
        bus_.asyncCall(message, kCallTimeoutMs);
    }
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    Q_UNUSED(actionKey);
    // Other apps' notifications share the server's signals.
    if (!identifierOfId_.contains(id))
        return;
    // The entry stays until the server reports the notification closed. A post without an
    // identifier reports its click with an empty one.
    Q_EMIT notificationClicked(identifierOfId_.value(id));
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    const auto it = identifierOfId_.find(id);
    if (it == identifierOfId_.end())
        return;
    const QString identifier = it.value();
    identifierOfId_.erase(it);
    // The forward entry goes only while it still names this id, so a close cannot remove a newer
    // notification's id. Afterwards the next post with this identifier sends 0 and appears as a
    // new notification.
    if (!identifier.isEmpty() && idOfIdentifier_.value(identifier) == id)
        idOfIdentifier_.remove(identifier);
}

} // namespace tarnwick::platform

#include "FreedesktopNotificationCenter.moc"

#include "moc_FreedesktopNotificationCenter.cpp"
