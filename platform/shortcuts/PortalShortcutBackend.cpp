/*
 * Drives one session with the desktop portal through coroutines. start() subscribes to the
 * shortcut signals and opens the session; setBindings() stores the newest list, which bind() sends
 * once there is a session handle. Portal methods go through request(), which waits for the D-Bus
 * reply and then for the separate Response signal. A press is remembered on Activated and reported
 * as released on Deactivated. Availability goes from starting to available or unavailable, and
 * unavailable is final.
 */
#include "platform/shortcuts/PortalShortcutBackend.h"

#include "platform/shortcuts/KeyNames.h"

#include <QCoro/QCoroDBusPendingCall>
#include <QCoro/QCoroSignal>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QPointer>
#include <QUuid>

namespace tarnwick::platform {

// One entry of BindShortcuts' a(sa{sv}).
struct PortalShortcut {
    // The shortcut's name; the portal sends it back in Activated and Deactivated.
    QString id;
    QVariantMap properties;
};

} // namespace tarnwick::platform

Q_DECLARE_METATYPE(tarnwick::platform::PortalShortcut)

namespace tarnwick::platform {

// Writing the id and then the properties inside one structure gives the signature (sa{sv}); the
// reading operator must keep the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// Registering the type with qDBusRegisterMetaType needs this operator as well as the writing one.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Receives the Response signal of one portal Request object, also when it comes before anyone waits.
class PortalResponseReceiver : public QObject {
    Q_OBJECT
public:
    // Empty until the answer comes. request() tests it before waiting, since a signal sent earlier
    // would be missed.
    std::optional<std::pair<uint, QVariantMap>> response;

public Q_SLOTS:
    void onResponse(uint code, const QVariantMap& results) {
        // Only the first answer counts, as the receiver can be connected to two paths.
        if (response)
            return;
        // Stored before the signal, so that the resumed waiter finds it.
        response.emplace(code, results);
        Q_EMIT received();
    }

Q_SIGNALS:
    void received();
};

namespace {

// Limits the wait for the reply to a method call, not for the Response signal that follows it.
constexpr int kCallTimeoutMs = 10000;
constexpr std::chrono::milliseconds kSessionTimeout{10000};
// Binding may wait for the user in a desktop dialog.
constexpr std::chrono::milliseconds kNoTimeout{-1};

QString newToken() {
    // Id128 is 32 hex digits without dashes or braces. The token becomes part of an object path,
    // where D-Bus allows only letters, digits and underscores.
    return "tarnwick_" + QUuid::createUuid().toString(QUuid::Id128);
}

QString textOf(const QVariant& value) {
    // A handle can arrive as an object path or as plain text, and toString() alone does not
    // convert an object path.
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

PortalShortcutBackend::PortalShortcutBackend(QDBusConnection bus, QString service, QObject* parent)
    : ShortcutBackend(parent)
    , bus_(std::move(bus))
    , service_(std::move(service)) {
    // Slots named by signature need the type registered by name, or the signal connection fails.
    qRegisterMetaType<QDBusObjectPath>();
    // Both the entry and the list must be registered before the list can travel as a D-Bus
    // argument in a QVariant.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

PortalShortcutBackend::~PortalShortcutBackend() = default;

void PortalShortcutBackend::start() {
    if (started_)
        return;
    // Set before the checks, so a start that failed is not tried again by a second call.
    started_ = true;
    if (!bus_.isConnected()) {
        fail(QStringLiteral("the session bus is not reachable"));
        return;
    }
    // Naming the service makes the bus deliver only what the portal itself sends.
    const bool listening =
        bus_.connect(service_, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                     QStringLiteral("Activated"), this,
                     SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap))) &&
        bus_.connect(service_, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                     QStringLiteral("Deactivated"), this,
                     SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!listening) {
        fail(QStringLiteral("cannot listen to the portal's shortcut signals"));
        return;
    }
    openSession();
}

void PortalShortcutBackend::setBindings(const QList<ShortcutBinding>& bindings) {
    // Only the newest list is kept. Without a session it waits for openSession(); during a bind it
    // waits for the next round of the loop in bind().
    pendingBindings_ = bindings;
    if (!sessionHandle_.isEmpty() && !binding_)
        bind();
}

// Returns nullopt when no answer came, after calling fail(), or when the backend was deleted
// during a wait. A refusal is still a Response, so callers must check its code.
QCoro::Task<std::optional<PortalShortcutBackend::Response>>
PortalShortcutBackend::request(QString method, QVariantList arguments, QString handleToken,
                               std::chrono::milliseconds timeout) {
    // The backend may be deleted while the coroutine is suspended, so self is tested after each
    // wait before a member is used.
    QPointer<PortalShortcutBackend> self(this);
    // Held by the coroutine itself, so the receiver outlives both waits even if the backend does
    // not.
    auto receiver = std::make_shared<PortalResponseReceiver>();
    // The Request object's path is known before the call, so the answer cannot be missed.
    QString sender = bus_.baseService().mid(1);
    // The portal builds the path from the caller's unique name without the colon and with
    // underscores for dots: :1.42 becomes 1_42, followed by the token.
    sender.replace('.', '_');
    const QString expectedPath = QString::fromLatin1(kPath) + "/request/" + sender + "/" + handleToken;
    const QString requestInterface = QString::fromLatin1(kRequestInterface);
    if (!bus_.connect(service_, expectedPath, requestInterface, QStringLiteral("Response"), receiver.get(),
                      SLOT(onResponse(uint, QVariantMap)))) {
        fail(method + " cannot listen for the portal's answer");
        co_return std::nullopt;
    }

    QDBusMessage message = QDBusMessage::createMethodCall(service_, QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface), method);
    message.setArguments(arguments);
    QDBusPendingCall call = bus_.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (!self)
        co_return std::nullopt;
    // A call that timed out also comes back as an error message, so this test covers both cases.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        bus_.disconnect(service_, expectedPath, requestInterface, QStringLiteral("Response"), receiver.get(),
                        SLOT(onResponse(uint, QVariantMap)));
        fail(method + " failed: " + reply.errorMessage());
        co_return std::nullopt;
    }
    const QString handle = reply.arguments().isEmpty() ? QString() : textOf(reply.arguments().constFirst());
    // Older portals choose their own path.
    if (!handle.isEmpty() && handle != expectedPath)
        bus_.connect(service_, handle, requestInterface, QStringLiteral("Response"), receiver.get(),
                     SLOT(onResponse(uint, QVariantMap)));
    // The answer may have come while the reply was awaited. Waiting for received() then would
    // never end under kNoTimeout, as it is not sent twice.
    if (!receiver->response) {
        auto waiting = qCoro(receiver.get(), &PortalResponseReceiver::received, timeout);
        co_await std::move(waiting);
    }
    if (!self)
        co_return std::nullopt;
    bus_.disconnect(service_, expectedPath, requestInterface, QStringLiteral("Response"), receiver.get(),
                    SLOT(onResponse(uint, QVariantMap)));
    if (!handle.isEmpty() && handle != expectedPath)
        bus_.disconnect(service_, handle, requestInterface, QStringLiteral("Response"), receiver.get(),
                        SLOT(onResponse(uint, QVariantMap)));
    // Still empty here means that the wait ran into its timeout.
    if (!receiver->response) {
        fail(method + " got no answer from the desktop portal");
        co_return std::nullopt;
    }
    co_return Response{receiver->response->first, receiver->response->second};
}

QCoro::Task<void> PortalShortcutBackend::openSession() {
    QPointer<PortalShortcutBackend> self(this);
    // Is there a portal with this interface at all?
    QDBusMessage probe = QDBusMessage::createMethodCall(service_, QString::fromLatin1(kPath),
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
    // The version itself is not used; what counts is whether the portal answers for this
    // interface.
    probe << QString::fromLatin1(kInterface) << QStringLiteral("version");
    QDBusPendingCall probeCall = bus_.asyncCall(probe, kCallTimeoutMs);
    const QDBusMessage probeReply = co_await probeCall;
    if (!self)
        co_return;
    if (probeReply.type() != QDBusMessage::ReplyMessage) {
        fail("no global shortcuts portal: " + probeReply.errorMessage());
        co_return;
    }

    // The same token goes into the options and to request(), which derives from it the path to
    // listen on. The session gets a token of its own.
    const QString handleToken = newToken();
    QVariantMap options{{QStringLiteral("handle_token"), handleToken},
                        {QStringLiteral("session_handle_token"), newToken()}};
    // Arguments go into the task first: temporaries inside a co_await expression are not safe on GCC 12.
    auto creating =
        request(QStringLiteral("CreateSession"), QVariantList{options}, handleToken, kSessionTimeout);
    const std::optional<Response> response = co_await std::move(creating);
    // Without a response, request() has already reported the failure.
    if (!self || !response)
        co_return;
    if (response->code != 0) {
        fail(QStringLiteral("the desktop portal refused a shortcuts session"));
        co_return;
    }
    // Once this is set, setBindings() starts bind() itself; a list stored earlier is sent at the
    // end of this method.
    sessionHandle_ = textOf(response->results.value(QStringLiteral("session_handle")));
    if (sessionHandle_.isEmpty()) {
        fail(QStringLiteral("the desktop portal gave no session"));
        co_return;
    }
    if (pendingBindings_)
        bind();
}

// Sends the newest list and repeats until none is waiting. binding_ keeps a second run from
// starting: if B and then C are set while A is with the portal, C goes next and B is never sent.
QCoro::Task<void> PortalShortcutBackend::bind() {
    QPointer<PortalShortcutBackend> self(this);
    binding_ = true;
    while (self && pendingBindings_ && availability_ != ShortcutAvailability::unavailable) {
        const QList<ShortcutBinding> bindings = *pendingBindings_;
        // Emptied before the wait, so a list found here afterwards is a newer one.
        pendingBindings_.reset();
        QList<PortalShortcut> shortcuts;
        QSet<QString> names;
        for (const ShortcutBinding& binding : bindings) {
            PortalShortcut shortcut{binding.name, {{QStringLiteral("description"), binding.name}}};
            // Only the first chord of a sequence is used. A name with no combination, or with a
            // key the portal text cannot express, is still sent, just without a preferred trigger.
            if (!binding.combination.isEmpty()) {
                if (const auto trigger = portalTrigger(binding.combination[0]))
                    shortcut.properties.insert(QStringLiteral("preferred_trigger"), *trigger);
            }
            shortcuts.append(shortcut);
            names.insert(binding.name);
        }
        const QString handleToken = newToken();
        const QVariantList arguments{QVariant::fromValue(QDBusObjectPath(sessionHandle_)),
                                     QVariant::fromValue(shortcuts), QString(),
                                     QVariantMap{{QStringLiteral("handle_token"), handleToken}}};
        auto bindingRequest = request(QStringLiteral("BindShortcuts"), arguments, handleToken, kNoTimeout);
        const std::optional<Response> response = co_await std::move(bindingRequest);
        if (!self)
            co_return;
        if (!response)
            break;
        if (response->code != 0) {
            // The user declined; the shortcuts bound before (if any) stay.
            for (const ShortcutBinding& binding : bindings)
                Q_EMIT bindingFailed(binding.name, QStringLiteral("the desktop did not bind the shortcut"));
            // With nothing bound earlier no shortcut can work, so the backend gives up. Otherwise
            // the loop goes on to a newer list, if one is waiting.
            if (boundNames_.isEmpty()) {
                fail(QStringLiteral("the desktop did not bind the shortcuts"));
                break;
            }
            continue;
        }
        // Replaces the old set as a whole, so onActivated() no longer accepts a name missing from
        // this list.
        boundNames_ = names;
        becomeAvailable();
    }
    if (self)
        binding_ = false;
}

void PortalShortcutBackend::onActivated(const QDBusObjectPath& session, const QString& id,
                                        qulonglong timestamp, const QVariantMap& options) {
    Q_UNUSED(timestamp);
    Q_UNUSED(options);
    // Signals of another session, or for a name outside the last accepted list, are ignored.
    if (session.path() != sessionHandle_ || !boundNames_.contains(id))
        return;
    pressed_.insert(id);
}

void PortalShortcutBackend::onDeactivated(const QDBusObjectPath& session, const QString& id,
                                          qulonglong timestamp, const QVariantMap& options) {
    Q_UNUSED(timestamp);
    Q_UNUSED(options);
    // remove() is true only if the id was in the set, so a release is reported once for an
    // accepted press.
    if (session.path() != sessionHandle_ || !pressed_.remove(id))
        return;
    Q_EMIT released(id);
}

void PortalShortcutBackend::fail(const QString& reason) {
    // The first reason is kept; later failures change nothing and emit nothing.
    if (availability_ == ShortcutAvailability::unavailable)
        return;
    // State and reason are set before the signal, so that its receivers read the new values.
    availability_ = ShortcutAvailability::unavailable;
    reason_ = reason;
    Q_EMIT availabilityChanged();
}

void PortalShortcutBackend::becomeAvailable() {
    // Later successful binds emit nothing, and a backend that failed does not become available
    // again.
    if (availability_ != ShortcutAvailability::starting)
        return;
    availability_ = ShortcutAvailability::available;
    Q_EMIT availabilityChanged();
}

} // namespace tarnwick::platform

#include "PortalShortcutBackend.moc"

#include "moc_PortalShortcutBackend.cpp"
