/*
 * Posts the tray app's notices to the desktop and falls back to the app itself when the desktop
 * does not take one. The notify methods choose localized texts and a fixed identifier and pass
 * them to send(), which builds the request, waits for the notification center and records the
 * outcome. A failed post goes on to the fallback with the same title, body and identifier.
 * requestPermission() and send() share noServiceSaid_, so a missing service already reported by
 * the first is not logged again by the second. The static functions classify notices by identifier
 * alone.
 */
#include "menubar/desktop/NotificationService.h"

#include "common/i18n/Localization.h"
#include "platform/notifications/FreedesktopNotificationCenter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUuid>

namespace tarnwick {

namespace {

const QString kNotificationServiceCategory = QStringLiteral("Notification");
const QString kNoServiceText =
    QStringLiteral("No notification service is running: notifications are shown in the app");

} // namespace

// The center is kept by reference and has to outlive the service. A click on a notification
// reaches notificationClicked() through the connection made here, which ends with either object.
NotificationService::NotificationService(platform::NotificationCenter& notificationCenter, LogSink log,
                                         QObject* parent)
    : QObject(parent)
    , notificationCenter_(notificationCenter)
    , log_(std::move(log)) {
    connect(&notificationCenter_, &platform::NotificationCenter::notificationClicked, this,
            &NotificationService::notificationClicked);
}

NotificationService& NotificationService::shared() {
    // Built once, by the first call. The service becomes a child of the application object, so
    // that object must exist before the first call, and the reference is good only as long as it
    // lives.
    static NotificationService* service = [] {
        QObject* app = QCoreApplication::instance();
        auto* center = new platform::FreedesktopNotificationCenter(
            QDBusConnection::sessionBus(),
            QString::fromLatin1(platform::FreedesktopNotificationCenter::kService),
            QStringLiteral("Tarnwick"), app);
        return new NotificationService(*center, appLogSink(), app);
    }();
    return *service;
}

bool NotificationService::isRoutineNews(const QString& identifier) {
    // Whole identifiers are compared, case included. A failure such as "kernel.crashed" or a
    // random UUID is not in the list and gives false.
    static const QStringList routine = {
        QStringLiteral("config.reloaded"),
        QStringLiteral("config.switched"),
        QStringLiteral("subscription.updating"),
        QStringLiteral("subscription.updated"),
        QStringLiteral("subscription.check_completed"),
    };
    return routine.contains(identifier);
}

bool NotificationService::isBackgroundNews(const QString& identifier) {
    // This identifier is in the routine list too, so a caller that treats the two kinds
    // differently has to test for background news as well.
    return identifier == QLatin1String("subscription.check_completed");
}

QString NotificationService::routineNewsEndedBy(const QString& failureIdentifier) {
    // The failure has its own identifier and so does not replace the "updating" notice by itself;
    // this names the one to take away. "kernel.crashed" ends nothing and gives an empty string.
    if (failureIdentifier == QLatin1String("subscription.update_failed"))
        return QStringLiteral("subscription.updating");
    return QString();
}

QCoro::Task<void> NotificationService::requestPermission() {
    // The service can be destroyed while the request is waiting. After the wait only this copy of
    // the sink and the checked pointer are used, not the members.
    LogSink log = log_;
    const QPointer<NotificationService> self(this);
    try {
        auto asking = notificationCenter_.requestAuthorization();
        co_await std::move(asking);
        log(Logger::LogLevel::debug, kNotificationServiceCategory,
            QStringLiteral("Notification permission granted"));
    } catch (const platform::NotificationError& e) {
        // Without a service there is nobody to refuse: notices are shown in the app instead.
        if (e.noService()) {
            // The flag set below keeps send() from logging the same text at the first post that
            // fails for lack of a service.
            log(Logger::LogLevel::info, kNotificationServiceCategory, kNoServiceText);
            if (self)
                self->noServiceSaid_ = true;
        } else {
            log(Logger::LogLevel::warning, kNotificationServiceCategory,
                QStringLiteral("Notification permission denied: ") + QString::fromStdString(e.logText()));
        }
    } catch (const Error& e) {
        log(Logger::LogLevel::warning, kNotificationServiceCategory,
            QStringLiteral("Notification permission denied: ") + QString::fromStdString(e.logText()));
    }
}

// Makes the same request as requestPermission() but logs nothing and leaves noServiceSaid_ alone,
// so asking repeatedly has no side effects here. False covers a refusal or another error as well
// as a missing service.
QCoro::Task<bool> NotificationService::serviceAnswers() {
    try {
        auto asking = notificationCenter_.requestAuthorization();
        co_await std::move(asking);
    } catch (const Error&) {
        // The answer is the result; the settings page that asks shows it.
        co_return false;
    }
    co_return true;
}

// The texts are taken by value because the coroutine goes on using them after the caller's own
// strings may be gone.
QCoro::Task<void> NotificationService::send(QString title, QString body, std::optional<QString> identifier) {
    platform::NotificationRequest request;
    request.title = std::move(title);
    request.body = std::move(body);
    if (identifier) {
        request.identifier = *identifier;
        // Only an identifier the caller chose is put in userInfo; a generated one is not.
        request.userInfo.insert(QStringLiteral("identifier"), *identifier);
    } else {
        // A fresh identifier for each such post keeps two unnamed notices from replacing each
        // other.
        request.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    // Copied before the request is moved into add(), since the fallback may need the texts after
    // the wait.
    const QString shownTitle = request.title;
    const QString shownBody = request.body;
    const QString shownIdentifier = request.identifier;
    LogSink log = log_;
    const QPointer<NotificationService> self(this);
    bool delivered = true;
    bool noService = false;
    try {
        auto adding = notificationCenter_.add(std::move(request));
        co_await std::move(adding);
    } catch (const Error& e) {
        delivered = false;
        // The cast gives null for an error of another kind, which then counts as an ordinary
        // failed post and is logged as a warning.
        const auto* notificationError = dynamic_cast<const platform::NotificationError*>(&e);
        noService = notificationError && notificationError->noService();
        // No service is the desktop's setting, said once, not a fault of each notice.
        if (!noService)
            log(Logger::LogLevel::warning, kNotificationServiceCategory,
                QStringLiteral("Failed to post notification: ") + QString::fromStdString(e.logText()));
    }
    // If the service was destroyed during the wait, its state, signal and fallback are gone too; a
    // warning about the failure has been logged by then through the copied sink.
    if (!self)
        co_return;
    // With no service, the first post logs this line and sets the flag; a second one skips it but
    // still reaches the fallback below.
    if (noService && !self->noServiceSaid_) {
        self->noServiceSaid_ = true;
        log(Logger::LogLevel::info, kNotificationServiceCategory, kNoServiceText);
    }
    // Stored before the signal, so that a slot reading lastPostDelivered() sees the result of this
    // post.
    self->lastPostDelivered_ = delivered;
    Q_EMIT self->postFinished(delivered);
    if (!delivered && self->fallback_)
        self->fallback_(shownTitle, shownBody, shownIdentifier);
}

QCoro::Task<void> NotificationService::notifyConfigReloaded() {
    return send(i18n::localized("notification.config.reloaded.title"),
                i18n::localized("notification.config.reloaded.body"), QStringLiteral("config.reloaded"));
}

QCoro::Task<void> NotificationService::notifyConfigSwitched(QString profileName) {
    return send(i18n::localized("notification.config.switched.title"),
                i18n::localized("notification.config.switched.body").arg(profileName),
                QStringLiteral("config.switched"));
}

QCoro::Task<void> NotificationService::notifyKernelCrashed() {
    return send(i18n::localized("notification.kernel.crashed.title"),
                i18n::localized("notification.kernel.crashed.body"), QStringLiteral("kernel.crashed"));
}

QCoro::Task<void> NotificationService::notifySubscriptionUpdating(QString subscriptionName) {
    // All subscriptions share this identifier, so the notice for a second one takes the place of
    // the first.
    return send(i18n::localized("notification.subscription.updating.title"),
                i18n::localized("notification.subscription.updating.body").arg(subscriptionName),
                QStringLiteral("subscription.updating"));
}

QCoro::Task<void> NotificationService::notifySubscriptionUpdated(QString subscriptionName,
                                                                 SubscriptionUpdateUse use) {
    // The plain "updated" text is the default; it stands for any use other than the two tested
    // below.
    const char* key = "notification.subscription.updated.body";
    if (use == SubscriptionUpdateUse::atCoreStart)
        key = "notification.subscription.updated_at_core_start.body";
    else if (use == SubscriptionUpdateUse::notSelected)
        key = "notification.subscription.updated_not_applied.body";
    const QString body = i18n::localized(key);
    return send(i18n::localized("notification.subscription.updated.title"), body.arg(subscriptionName),
                QStringLiteral("subscription.updated"));
}

QCoro::Task<void> NotificationService::notifySubscriptionUpdateFailed(QString subscriptionName,
                                                                      QString errorText) {
    // Name and error are joined directly rather than through arg(), so a "%1" inside an error text
    // stays as it is.
    return send(i18n::localized("notification.subscription.update_failed.title"),
                subscriptionName + ": " + errorText, QStringLiteral("subscription.update_failed"));
}

QCoro::Task<void> NotificationService::notifySubscriptionCheckCompleted(int count) {
    // A count of 0 ends here without a post, 1 takes the ".one" text, and 3 takes the ".other"
    // text with 3 filled in.
    if (count <= 0)
        co_return;
    // The singular text holds no number to fill in.
    const QString body =
        count == 1 ? i18n::localized("notification.subscription.check_completed.body.one")
                   : i18n::localized("notification.subscription.check_completed.body.other").arg(count);
    // The title is that of a single update, but the identifier differs, so this summary does not
    // replace an "updated" notice.
    auto sending = send(i18n::localized("notification.subscription.updated.title"), body,
                        QStringLiteral("subscription.check_completed"));
    co_await std::move(sending);
}

void NotificationService::notificationClicked() {
    // The tray app never has a taskbar entry, so clearing is all a click does.
    notificationCenter_.removeAllDelivered();
}

} // namespace tarnwick

#include "moc_NotificationService.cpp"
