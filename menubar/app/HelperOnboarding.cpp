/*
 * Sleeps in detached coroutines, then runs the first-run guide or the helper version check on the
 * same object. Both can end in the script runner's "install" action, but the guide reports through
 * alerts and then restarts the app, while the update window gets a bool back. The object may be
 * destroyed during any wait, so a cancelled token ends the delays and a QPointer is tested before
 * members are used again after an await.
 */
#include "menubar/app/HelperOnboarding.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"

#include <exception>

namespace tarnwick::app {

namespace {
const QString kHelperOnboardingCategory = QStringLiteral("App");

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}
} // namespace

HelperOnboarding::HelperOnboarding(HelperOnboardingServices services, UpdateWindow updateWindow,
                                   QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , updateWindow_(std::move(updateWindow)) {}

// The token covers the delays only; a flow already past its delay is stopped by its own QPointer
// test after the await it is in.
HelperOnboarding::~HelperOnboarding() {
    lifetime_.cancel();
}

void HelperOnboarding::scheduleHelperGuide() {
    // A missing key reads as false, so a new user gets the guide. The flag is read only here;
    // showHelperGuide does not look at it.
    if (services_.defaults->value(kGuideShownKey, false).toBool())
        return;
    async::runDetached(guideLater(QPointer<HelperOnboarding>(this), lifetime_), kHelperOnboardingCategory,
                       QStringLiteral("Helper guide"));
}

void HelperOnboarding::scheduleHelperVersionCheck() {
    async::runDetached(versionCheckLater(QPointer<HelperOnboarding>(this), lifetime_),
                       kHelperOnboardingCategory, QStringLiteral("Helper version check"));
}

// The token first: it is cancelled inside the destructor, while `self` still points at it.
QCoro::Task<void> HelperOnboarding::guideLater(QPointer<HelperOnboarding> self,
                                               async::CancellationToken token) {
    // A QCoro task runs at once up to its first real wait, so self is still set here, inside the
    // schedule call. After the sleep it may be null.
    async::Clock* clock = self->services_.clock;
    co_await clock->sleepFor(kGuideDelay, token);
    if (!token.isCancelled() && self)
        co_await self->showHelperGuide();
}

QCoro::Task<void> HelperOnboarding::versionCheckLater(QPointer<HelperOnboarding> self,
                                                      async::CancellationToken token) {
    async::Clock* clock = self->services_.clock;
    co_await clock->sleepFor(kVersionCheckDelay, token);
    if (!token.isCancelled() && self)
        co_await self->checkHelperVersion();
}

// Each way out emits guideFinished once while this object exists; when it is gone, nothing is
// emitted and no member is touched.
QCoro::Task<void> HelperOnboarding::showHelperGuide() {
    const QPointer<HelperOnboarding> self(this);
    // Never over the core's own problems: the guide comes after the first start has ended.
    if (services_.waitForCoreStart) {
        co_await services_.waitForCoreStart();
        if (!self)
            co_return;
    }
    // Offered only where it can work: after a core ran (not after "Proxy Core Not Found"), and
    // from a copy that root installed. Not marked shown: a later launch may meet both.
    if (services_.coreRan && !services_.coreRan()) {
        logInfo(kHelperOnboardingCategory, QStringLiteral("Helper guide put off: no core has run"));
        Q_EMIT guideFinished();
        co_return;
    }
    if (const std::optional<QString> blocker = services_.scripts->installBlocker()) {
        // Settings → Permissions says what installs it instead.
        logInfo(kHelperOnboardingCategory, QStringLiteral("Helper guide not shown: the helper cannot be "
                                                          "installed from this copy"));
        Q_EMIT guideFinished();
        co_return;
    }
    controller::AlertContent welcome{text("helper.welcome.title"),
                                     text("helper.welcome.message"),
                                     {text("helper.action.install_now"), text("helper.action.remind_later")},
                                     kLaterAnswer};
    const int answer = co_await services_.showAlert(welcome);
    if (!self)
        co_return;
    // No answer (the app quit with the guide open): it comes back next launch, and nothing runs.
    if (answer < 0) {
        Q_EMIT guideFinished();
        co_return;
    }
    // Stored before the install starts, so a failed install does not bring the guide back. sync
    // writes it out now, ahead of the restart that follows an install that worked.
    services_.defaults->setValue(kGuideShownKey, true);
    services_.defaults->sync();
    // Only "Install" asks for an administrator; "Later", Escape and the close button do not.
    if (answer != kInstallAnswer) {
        logInfo(kHelperOnboardingCategory, QStringLiteral("Helper installation put off"));
        Q_EMIT guideFinished();
        co_return;
    }
    co_await installHelper();
    if (self)
        Q_EMIT guideFinished();
}

QCoro::Task<void> HelperOnboarding::installHelper() {
    const QPointer<HelperOnboarding> self(this);
    // co_await is not allowed inside a catch handler, so the error is noted in these locals and
    // the alert is awaited after the try block. The first text goes to the user's alert, the
    // second to the log.
    QString failure;
    QString failureInEnglish;
    try {
        const QString action = QStringLiteral("install");
        co_await services_.scripts->run(action);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
        failureInEnglish = QString::fromStdString(logTextOf(error));
    }
    if (!self)
        co_return;
    if (failure.isEmpty()) {
        co_await services_.refreshHelperStatus();
        if (!self)
            co_return;
        co_await showHelperInstalledAlert();
    } else {
        logWarning(kHelperOnboardingCategory,
                   QStringLiteral("Helper installation failed: ") + failureInEnglish);
        co_await showHelperInstallFailedAlert(failure);
    }
}

// The alert has a single button and its answer is not read: once the alert ends, the restart
// follows, provided this object still exists and restartApp was given.
QCoro::Task<void> HelperOnboarding::showHelperInstalledAlert() {
    const QPointer<HelperOnboarding> self(this);
    controller::AlertContent installed{text("helper.install.success.title"),
                                       text("helper.install.success.restarting"),
                                       {text("helper.action.restart_now")}};
    co_await services_.showAlert(installed);
    if (self && services_.restartApp)
        services_.restartApp();
}

// Nothing of this object is used after the await, so no QPointer is needed here.
QCoro::Task<void> HelperOnboarding::showHelperInstallFailedAlert(QString description) {
    controller::AlertContent failed{text("helper.install.failed.title"),
                                    text("helper.install.failed.message").arg(description),
                                    {text("common.ok")}};
    co_await services_.showAlert(failed);
}

QCoro::Task<void> HelperOnboarding::checkHelperVersion() {
    const QPointer<HelperOnboarding> self(this);
    co_await services_.refreshHelperStatus();
    if (!self)
        co_return;
    // Must follow the refresh, or the answer could rest on an old status.
    if (services_.helperNeedsUpdate())
        showHelperUpdateWindow();
    Q_EMIT versionCheckFinished();
}

void HelperOnboarding::showHelperUpdateWindow() {
    // Both versions must be known or no window opens; the build may be empty and is passed on as
    // it is.
    const std::optional<QString> current = services_.helperVersion();
    const std::optional<QString> shipped = services_.bundledHelperVersion();
    if (!current || !shipped)
        return;
    HelperUpdateRequest request;
    request.currentVersion = *current;
    request.newVersion = *shipped;
    request.newBuild = services_.bundledHelperBuild();
    const QPointer<HelperOnboarding> self(this);
    // The window may outlive this object, so the callback holds a QPointer and calls a static
    // function instead of capturing this. onClose stays unset here.
    request.onUpdate = [self]() { return installFromUpdateWindow(self); };
    updateWindow_(std::move(request));
}

// Yields true only after the script has run without an exception and the status refresh has ended;
// false when this object is gone or the script failed. Unlike installHelper, it shows no alert and
// does not restart the app.
QCoro::Task<bool> HelperOnboarding::installFromUpdateWindow(QPointer<HelperOnboarding> self) {
    if (!self)
        co_return false;
    bool installed = true;
    try {
        const QString action = QStringLiteral("install");
        co_await self->services_.scripts->run(action);
    } catch (const std::exception& error) {
        // The update window shows that it failed; the log says why.
        logWarning(kHelperOnboardingCategory, QStringLiteral("Helper installation failed: ") +
                                                  QString::fromStdString(categorisedLogText(error)));
        installed = false;
    }
    if (!installed || !self)
        co_return false;
    co_await self->services_.refreshHelperStatus();
    co_return true;
}

} // namespace tarnwick::app

#include "moc_HelperOnboarding.cpp"
