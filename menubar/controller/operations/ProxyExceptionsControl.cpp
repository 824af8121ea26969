/*
 * Keeps the proxy bypass list in step between the saved settings, the state published through
 * SystemProxyControl and the system itself. An edit is checked, saved and published; with the
 * system proxy on, a detached task then applies it and later loads the saved text again. Loading
 * prefers the saved text and asks the system only when that is empty. The tasks can outlive this
 * object, so they test a QPointer after each wait, and the timed ones also end on the lifetime
 * token that the destructor cancels.
 */
#include "menubar/controller/operations/ProxyExceptionsControl.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"

#include "common/async/DetachedTask.h"
#include "menubar/controller/operations/ProxyExceptionText.h"
#include "menubar/controller/operations/SystemProxyApplier.h"
#include "menubar/controller/operations/SystemProxyControl.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/Logger.h"

#include <QPointer>

namespace tarnwick::controller {

namespace {

const QString kProxyExceptionsControlCategory = QStringLiteral("Proxy");

// Takes its arguments by value: the task is detached, so the caller's list may be gone before it
// finishes.
QCoro::Task<void> reapplyLater(QPointer<ProxyExceptionsControl> self, QStringList exceptions) {
    if (self)
        co_await self->reapplyProxyExceptions(exceptions);
}

// The clock and the token come in as arguments, so nothing is read through `self` until the wait
// is over and `self` has been tested.
QCoro::Task<void> reloadLater(QPointer<ProxyExceptionsControl> self, async::Clock* clock,
                              async::CancellationToken lifetime) {
    auto waiting = clock->sleepFor(ProxyExceptionsControl::kReloadDelay, lifetime);
    co_await std::move(waiting);
    if (self && !lifetime.isCancelled())
        self->loadProxyExceptions();
}

} // namespace

ProxyExceptionsControl::ProxyExceptionsControl(SystemProxyControl& systemProxy,
                                               HelperAvailability& helperStatus, SystemProxyApplier& applier,
                                               AppSettingsStore& settings, async::Clock& clock,
                                               QObject* parent)
    : QObject(parent)
    , systemProxy_(systemProxy)
    , helperStatus_(helperStatus)
    , applier_(applier)
    , settings_(settings)
    , clock_(clock) {}

ProxyExceptionsControl::~ProxyExceptionsControl() {
    // Reaches the copies of the token held by reloadLater and clearSavedStatusLater, which then
    // leave the published state alone.
    lifetime_.cancel();
}

void ProxyExceptionsControl::updateProxyExceptions(const QString& text) {
    const QStringList exceptions = parseProxyExceptions(text);
    // The helper refuses such an entry only once the system proxy is turned on, far from where
    // it was typed: the text stays in the editor, unsaved and unpublished (a switch-on sends the
    // published text), with the entry named.
    if (const std::optional<QString> refused = firstRefusedProxyException(exceptions)) {
        logWarning(kProxyExceptionsControlCategory,
                   QStringLiteral("Proxy exceptions not saved, invalid entry: ") +
                       names::shownName(*refused));
        systemProxy_.publishExceptionsStatus(
            i18n::localized(QStringLiteral("proxy_exceptions.status.invalid"))
                .arg(names::shownName(*refused)));
        return;
    }
    // Loaded whole and saved whole, so the other settings keep their values. The text is stored as
    // typed, line breaks included, and parsed again on each load.
    AppSettings settings = settings_.load();
    settings.proxyExceptionsText = text;
    settings_.save(settings);

    systemProxy_.publishExceptions(exceptions);
    systemProxy_.publishExceptionsText(text);

    const QPointer<ProxyExceptionsControl> self(this);
    if (systemProxy_.state().systemProxyEnabled) {
        // Stays set while the task runs; reapplyProxyExceptions clears it on success and on
        // failure alike.
        systemProxy_.publishUpdatingExceptions(true);
        systemProxy_.publishExceptionsStatus(applyingStatus());
        async::runDetached(reapplyLater(self, exceptions), kProxyExceptionsControlCategory,
                           QStringLiteral("Proxy exceptions"));
        return;
    }
    // With the proxy off there is nothing to apply, so the edit ends here with a confirmation that
    // goes away after kSavedStatusDuration.
    systemProxy_.publishExceptionsStatus(savedStatus());
    async::runDetached(clearSavedStatusLater(), kProxyExceptionsControlCategory,
                       QStringLiteral("Proxy exceptions status"));
}

QCoro::Task<void> ProxyExceptionsControl::clearSavedStatusLater() {
    const QPointer<ProxyExceptionsControl> self(this);
    // Copied into locals before the wait, because members must not be reached through `this` once
    // the object may be gone.
    SystemProxyControl* systemProxy = &systemProxy_;
    const async::CancellationToken lifetime = lifetime_;
    auto waiting = clock_.sleepFor(kSavedStatusDuration, lifetime);
    co_await std::move(waiting);
    // A newer status is left alone.
    if (self && !lifetime.isCancelled() && systemProxy->state().proxyExceptionsStatus == savedStatus())
        systemProxy->publishExceptionsStatus(QString());
}

// Tries the helper first and falls back to the backend when the helper is not in use or did not
// apply the list. The port is read once, before any wait, so both attempts use the same one.
QCoro::Task<void> ProxyExceptionsControl::reapplyProxyExceptions(QStringList exceptions) {
    const int port = applier_.mixedPort();
    const QPointer<ProxyExceptionsControl> self(this);
    bool applied = false;
    if (helperStatus_.useHelper())
        applied = co_await applier_.sendToHelper(true, port, exceptions);
    if (!self)
        co_return;
    if (!applied) {
        const platform::SystemProxyResult result = co_await applier_.applyWithBackend(true, port, exceptions);
        if (!self)
            co_return;
        if (!result.success) {
            logWarning(kProxyExceptionsControlCategory,
                       QStringLiteral("Proxy exceptions failed: ") + result.message);
            // The new list stays saved and published although it was not applied. No reload is
            // scheduled on this path, since loading would wipe the message.
            systemProxy_.publishUpdatingExceptions(false);
            systemProxy_.publishExceptionsStatus(result.message);
            co_return;
        }
    }
    systemProxy_.publishUpdatingExceptions(false);
    systemProxy_.publishExceptionsStatus(QString());
    async::runDetached(reloadLater(QPointer<ProxyExceptionsControl>(this), &clock_, lifetime_),
                       kProxyExceptionsControlCategory, QStringLiteral("Proxy exceptions reload"));
}

void ProxyExceptionsControl::loadProxyExceptions() {
    const AppSettings settings = settings_.load();
    // Only a completely empty text leads to the system's list. A text such as " , " counts as
    // saved and publishes an empty list.
    if (!settings.proxyExceptionsText.isEmpty()) {
        systemProxy_.publishExceptions(parseProxyExceptions(settings.proxyExceptionsText));
        systemProxy_.publishExceptionsText(settings.proxyExceptionsText);
        systemProxy_.publishExceptionsStatus(QString());
        return;
    }
    async::runDetached(adoptSystemExceptions(), kProxyExceptionsControlCategory,
                       QStringLiteral("Proxy exceptions load"));
}

QCoro::Task<void> ProxyExceptionsControl::adoptSystemExceptions() {
    const QPointer<ProxyExceptionsControl> self(this);
    const platform::ProxyExceptionsResult read = co_await applier_.readExceptions();
    if (!self)
        co_return;
    // No value means the read failed, an empty list that the system has no exceptions. Both take
    // the other branch, but only the failure is logged.
    if (read.exceptions && !read.exceptions->isEmpty()) {
        systemProxy_.publishExceptions(*read.exceptions);
        const QString text = joinProxyExceptions(*read.exceptions);
        systemProxy_.publishExceptionsText(text);
        // Loaded after the wait, so changes saved to other settings meanwhile are kept. With the
        // text stored, the next load uses it and does not ask the system again.
        AppSettings settings = settings_.load();
        settings.proxyExceptionsText = text;
        settings_.save(settings);
    } else {
        if (!read.exceptions)
            logWarning(kProxyExceptionsControlCategory,
                       QStringLiteral("Reading system proxy exceptions failed: ") + read.message);
        systemProxy_.publishExceptions({});
        systemProxy_.publishExceptionsText(kDefaultProxyExceptionsText);
    }
    systemProxy_.publishExceptionsStatus(QString());
}

QString ProxyExceptionsControl::applyingStatus() {
    return i18n::localized(QStringLiteral("proxy_exceptions.status.applying"));
}

QString ProxyExceptionsControl::savedStatus() {
    return i18n::localized(QStringLiteral("proxy_exceptions.status.saved"));
}

} // namespace tarnwick::controller

#include "moc_ProxyExceptionsControl.cpp"
