/*
 * Switches the desktop's system proxy on and off, re-applies it and takes it away at quit, while
 * keeping the published state in step. Requests publish first and then run as detached coroutines,
 * which try the helper and fall back to the user-level back end. Overlapping runs are sorted out
 * by shared state: requests_ numbers the requests so that a late answer can be dropped, applying_
 * counts the changes under way so that others can wait for them, and appliedPort_ remembers where
 * the desktop was pointed. Once restoreSystemNetworkSettings has set closed_, new requests are
 * refused and only its own switch-off goes on.
 */
#include "menubar/controller/operations/SystemProxyControl.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "menubar/controller/operations/DnsCommandQueue.h"
#include "menubar/controller/operations/ProxyExceptionText.h"
#include "menubar/controller/operations/SystemProxyApplier.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/Logger.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

#include <algorithm>

namespace tarnwick::controller {

namespace {

const QString kSystemProxyControlCategory = QStringLiteral("Proxy");

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// These three helpers hold the control by a guarded pointer in their own frame, so a detached task
// that begins after the control has gone does nothing.
QCoro::Task<void> verifyLater(QPointer<SystemProxyControl> self) {
    if (self)
        co_await self->verifySystemProxyState();
}

QCoro::Task<void> applyLater(QPointer<SystemProxyControl> self, bool enabled, bool persist) {
    if (self)
        co_await self->applySystemProxy(enabled, persist);
}

// Fixed to switching on: both restoring the saved proxy and re-applying the current one come
// through here.
QCoro::Task<void> applyRestoredLater(QPointer<SystemProxyControl> self, QStringList exceptions) {
    if (self)
        co_await self->applyRestoredSystemProxy(true, exceptions);
}

} // namespace

SystemProxyControl::SystemProxyControl(StateWriter<SystemProxyState> state, HelperAvailability& helperStatus,
                                       CoreAlerts& alerts, SystemProxyApplier& applier, DnsCommandQueue& dns,
                                       core::HelperManager& helper, AppSettingsStore& settings,
                                       QObject* parent)
    : QObject(parent)
    , state_(state)
    , helperStatus_(helperStatus)
    , alerts_(alerts)
    , applier_(applier)
    , dns_(dns)
    , helper_(helper)
    , settings_(settings) {}

// Counts one change for as long as the object lives, so early returns and exceptions are counted
// down too.
SystemProxyControl::Applying::Applying(SystemProxyControl& control)
    : control_(&control) {
    ++control.applying_;
}

// With two changes under way the first to end takes the count from 2 to 1 silently; the second
// takes it to 0 and emits the signal that a quit or an unasked switch-off waits for.
SystemProxyControl::Applying::~Applying() {
    if (control_ && --control_->applying_ == 0)
        Q_EMIT control_->applicationsEnded();
}

// Called after a change has succeeded. A switch-off forgets the port, so ownPort then falls back
// to the current mixed port.
void SystemProxyControl::noteApplied(bool enabled, int port) {
    if (enabled)
        appliedPort_ = port;
    else
        appliedPort_.reset();
}

// Example: the proxy was set at 7890 and the core now runs on 7891. The desktop still holds 7890,
// so that is the port to recognise and turn off until the proxy is applied again.
int SystemProxyControl::ownPort() const {
    return appliedPort_.value_or(applier_.mixedPort());
}

bool SystemProxyControl::refusedWhileClosed(const char* what) const {
    if (!closed_)
        return false;
    logDebug(kSystemProxyControlCategory,
             QStringLiteral("Not applied, the app is ending: ") + QString::fromLatin1(what));
    return true;
}

// Only publishes what was saved; the desktop is not touched. An empty saved text is shown as the
// default list.
void SystemProxyControl::publishSaved(const AppSettings& settings) {
    state_.set(&SystemProxyState::systemProxyEnabled, settings.systemProxyEnabled);
    state_.set(&SystemProxyState::excludeSimpleHostnames, settings.systemProxyEnabled);
    state_.set(&SystemProxyState::proxyExceptionsText, settings.proxyExceptionsText.isEmpty()
                                                           ? kDefaultProxyExceptionsText
                                                           : settings.proxyExceptionsText);
}

// The requested state is published before anything is applied, so the switch moves at once;
// applySystemProxy puts it back if the change fails. With `persist` false the saved settings stay
// untouched.
void SystemProxyControl::setSystemProxy(bool enabled, bool persist) {
    if (refusedWhileClosed("system proxy request"))
        return;
    logDebug(kSystemProxyControlCategory, QStringLiteral("Set system proxy: ") + boolText(enabled));
    state_.set(&SystemProxyState::systemProxyEnabled, enabled);
    state_.set(&SystemProxyState::excludeSimpleHostnames, enabled);
    state_.set(&SystemProxyState::isUpdatingSystemProxy, true);
    async::runDetached(applyLater(QPointer<SystemProxyControl>(this), enabled, persist),
                       kSystemProxyControlCategory, QStringLiteral("System proxy"));
}

QCoro::Task<void> SystemProxyControl::applySystemProxy(bool enabled, bool persist) {
    if (refusedWhileClosed("system proxy request")) {
        // setSystemProxy raised this flag, and no later step would lower it after this return.
        state_.set(&SystemProxyState::isUpdatingSystemProxy, false);
        co_return;
    }
    // Makes a read-back or restore that is still waiting out of date: both compare this number
    // before they publish.
    ++requests_;
    if (!enabled && !persist) {
        // A change still under way (the proxy re-pointed at a restart's new port) lands first:
        // the port it writes is this app's to turn off, and it must not land after the off.
        const QPointer<SystemProxyControl> waiting(this);
        // The count is read again after each signal, because another change may have begun before
        // this coroutine resumed. This request is not counted yet, or it would wait for itself.
        while (applying_ > 0) {
            co_await qCoro(this, &SystemProxyControl::applicationsEnded);
            if (!waiting)
                co_return;
        }
    }
    // Counted while it may change the desktop; not while a failure's box waits for the user.
    std::optional<Applying> applying;
    // Has to be released before an alert is awaited: turnProxyOffForQuit waits for the count to
    // reach zero and would otherwise hang on an unanswered box. On the other paths it ends with
    // the coroutine.
    applying.emplace(*this);
    // Only a switch-on ends here; a switch-off goes on even when a reason is given.
    if (std::optional<QString> reason = applier_.unavailableReason(); reason && enabled) {
        // Neither the helper nor the desktop can set it here: the shown state goes back at once,
        // nothing is saved, and a user who asked is told why and what to set instead.
        reason = *reason + QLatin1Char(' ') + platform::proxytext::manualSetting(applier_.mixedPort());
        logError(kSystemProxyControlCategory, QStringLiteral("Proxy failed: ") + *reason);
        state_.set(&SystemProxyState::isUpdatingSystemProxy, false);
        state_.set(&SystemProxyState::systemProxyEnabled, false);
        state_.set(&SystemProxyState::excludeSimpleHostnames, false);
        applying.reset();
        if (persist)
            co_await alerts_.showNoticeAlert(i18n::localized("system_proxy.unavailable.title"), *reason);
        co_return;
    }
    if (!enabled && !persist) {
        const QPointer<SystemProxyControl> guard(this);
        // An unasked switch-off must not remove a proxy that someone else has set, so the desktop
        // is read first.
        const bool ours = co_await mayTurnOffUnasked();
        if (!guard)
            co_return;
        // A quit may have begun during the read; its own switch-off then does the work. Either way
        // the proxy stays shown as off, and only the busy flag is lowered.
        if (!ours || closed_) {
            state_.set(&SystemProxyState::isUpdatingSystemProxy, false);
            co_return;
        }
    }
    // Read from the published text, so an edit takes effect even before it is saved. When nothing
    // can be parsed from it, a switch-on both sends and shows the default list.
    QStringList exceptions = parseProxyExceptions(state_->proxyExceptionsText);
    if (enabled && exceptions.isEmpty()) {
        exceptions = defaultProxyExceptions();
        state_.set(&SystemProxyState::proxyExceptionsText, kDefaultProxyExceptionsText);
    }
    const QStringList sent = enabled ? exceptions : QStringList();
    // Switched off where this app pointed it; switched on at the running core's port.
    const int port = enabled ? applier_.mixedPort() : ownPort();
    const QPointer<SystemProxyControl> self(this);

    bool applied = false;
    // The helper is tried first. A refusal, or no usable helper, leaves `applied` false and leads
    // to the back end below, so a failure is reported only once the back end has failed too.
    if (helperStatus_.useHelper()) {
        applied = co_await applier_.sendToHelper(enabled, port, sent);
        if (!self)
            co_return;
        if (applied) {
            logDebug(kSystemProxyControlCategory, QStringLiteral("System proxy via helper"));
            state_.set(&SystemProxyState::isUpdatingSystemProxy, false);
        }
    }
    if (!applied) {
        const platform::SystemProxyResult result = co_await applier_.applyWithBackend(enabled, port, sent);
        if (!self)
            co_return;
        state_.set(&SystemProxyState::isUpdatingSystemProxy, false);
        if (!result.success) {
            logError(kSystemProxyControlCategory, QStringLiteral("Proxy failed: ") + result.message);
            // Goes back to the opposite of the request: a failed switch-on shows off, a failed
            // switch-off shows on. The return below comes before the save, so the stored choice is
            // unchanged.
            state_.set(&SystemProxyState::systemProxyEnabled, !enabled);
            state_.set(&SystemProxyState::excludeSimpleHostnames, !enabled);
            // Said in the app: a desktop without a notification service would show nothing.
            applying.reset();
            // Without `persist` the user did not ask for the change, so a failure stays in the
            // log.
            if (persist)
                co_await alerts_.showNoticeAlert(i18n::localized(enabled ? "system_proxy.failed.on_title"
                                                                         : "system_proxy.failed.off_title"),
                                                 result.message);
            co_return;
        }
    }

    // Reached only after one of the two routes succeeded, so the remembered port is one the
    // desktop was really given.
    noteApplied(enabled, port);
    logDebug(kSystemProxyControlCategory, QStringLiteral("System proxy: ") + boolText(enabled));
    if (persist) {
        // Loaded just before saving, so that settings changed during the awaits above are not
        // written back with old values.
        AppSettings settings = settings_.load();
        settings.systemProxyEnabled = enabled;
        settings.proxyExceptionsText = state_->proxyExceptionsText;
        settings_.save(settings);
    }
    // A later request owns the published state; only the last one reads it back.
    if (state_->systemProxyEnabled == enabled)
        async::runDetached(verifyLater(QPointer<SystemProxyControl>(this)), kSystemProxyControlCategory,
                           QStringLiteral("System proxy read-back"));
}

// Corrects the shown switch from what the desktop reports. Example: the read starts at request 4
// and the user switches meanwhile, making it 5; the answer is dropped. An unreadable state changes
// nothing.
QCoro::Task<void> SystemProxyControl::verifySystemProxyState() {
    const QPointer<SystemProxyControl> self(this);
    const quint64 requestsBefore = requests_;
    const platform::ProxyEnabledResult state = co_await applier_.readEnabled();
    // A request made while the desktop was read may have changed it since: that one reads it back.
    if (self && state.enabled && requests_ == requestsBefore)
        state_.set(&SystemProxyState::systemProxyEnabled, *state.enabled);
}

// Returns once the work is started, not when it is done: awaiting this does not mean the proxy is
// set. A choice saved as off leaves the desktop alone.
QCoro::Task<void> SystemProxyControl::restoreSystemProxyFromSettings() {
    const AppSettings settings = settings_.load();
    if (!settings.systemProxyEnabled)
        co_return;
    const QString text =
        settings.proxyExceptionsText.isEmpty() ? kDefaultProxyExceptionsText : settings.proxyExceptionsText;
    QStringList exceptions = parseProxyExceptions(text);
    if (exceptions.isEmpty())
        exceptions = defaultProxyExceptions();
    async::runDetached(applyRestoredLater(QPointer<SystemProxyControl>(this), exceptions),
                       kSystemProxyControlCategory, QStringLiteral("System proxy restore"));
}

QCoro::Task<void> SystemProxyControl::applyRestoredSystemProxy(bool enabled, QStringList exceptions) {
    if (refusedWhileClosed("system proxy restore"))
        co_return;
    // Counted from before the helper check, so a quit or an unasked switch-off that arrives during
    // it waits for this change to end.
    const Applying applying(*this);
    // Example: this restore takes number 1 and the user's switch-off makes it 2. At the end 1 no
    // longer matches, so the restore leaves the shown state to the switch-off.
    const quint64 request = ++requests_;
    const QPointer<SystemProxyControl> self(this);
    // Refreshed first because the choice of route below depends on it. The wait is also a chance
    // for a quit to begin, hence the second check: a change not yet sent is dropped.
    co_await helperStatus_.refresh();
    if (!self || refusedWhileClosed("system proxy restore"))
        co_return;
    const QStringList sent = enabled ? exceptions : QStringList();
    const int port = enabled ? applier_.mixedPort() : ownPort();
    bool applied = false;
    if (helperStatus_.useHelper())
        applied = co_await applier_.sendToHelper(enabled, port, sent);
    if (!self)
        co_return;
    if (!applied) {
        const platform::SystemProxyResult result = co_await applier_.applyWithBackend(enabled, port, sent);
        if (!self)
            co_return;
        // Unlike a user's request, a failed restore shows no alert and leaves the published switch
        // as it was.
        if (!result.success) {
            logWarning(kSystemProxyControlCategory,
                       QStringLiteral("Restore proxy failed: ") + result.message);
            co_return;
        }
    }
    // On the desktop now, whatever came meanwhile: a later switch-off turns this port off.
    noteApplied(enabled, port);
    // A request made meanwhile (the user's switch-off) was applied after this one and owns the
    // shown state.
    if (requests_ != request)
        co_return;
    state_.set(&SystemProxyState::systemProxyEnabled, enabled);
    state_.set(&SystemProxyState::excludeSimpleHostnames, enabled);
    // An empty list is not published, so it cannot wipe the text the user sees.
    if (enabled && !exceptions.isEmpty())
        state_.set(&SystemProxyState::proxyExceptionsText, joinProxyExceptions(exceptions));
}

// Does not look at the switch: it turns the proxy on whatever is shown, so callers must check
// first, as recheckAfter does. The exceptions come from the published text rather than the saved
// one.
void SystemProxyControl::reapplySystemProxy() {
    if (refusedWhileClosed("system proxy re-apply"))
        return;
    QStringList exceptions = parseProxyExceptions(state_->proxyExceptionsText);
    if (exceptions.isEmpty())
        exceptions = defaultProxyExceptions();
    async::runDetached(applyRestoredLater(QPointer<SystemProxyControl>(this), exceptions),
                       kSystemProxyControlCategory, QStringLiteral("System proxy re-apply"));
}

QCoro::Task<void> SystemProxyControl::restoreSystemNetworkSettings(async::StepDriver driver) {
    // Set before anything is awaited, so no new request can slip in behind the switch-off.
    closed_ = true;
    dns_.close();
    const AppSettings settings = settings_.load();
    // Decided once, so that the proxy and DNS halves follow the same answer.
    const bool throughHelper = helperStatus_.useHelper();
    // DNS is put back only if the saved settings say enhanced mode is both managed and enabled,
    // and only the helper can do it here.
    const bool restoreDns = settings.enhancedMode.managed && settings.enhancedMode.enabled && throughHelper;

    // Both halves start now; awaited they run side by side, and the operation ends when both have.
    QCoro::Task<void> proxyHalf = turnProxyOffForQuit(throughHelper, driver);
    if (restoreDns) {
        QCoro::Task<void> dnsHalf = restoreDnsForQuit(driver);
        co_await std::move(dnsHalf);
    }
    co_await std::move(proxyHalf);
}

QCoro::Task<bool> SystemProxyControl::mayTurnOffUnasked() {
    const QPointer<SystemProxyControl> self(this);
    const platform::CurrentProxyResult current = co_await applier_.readCurrent();
    if (!self)
        co_return false;
    // The port is asked for after the read, so a change that landed in the meantime is taken into
    // account.
    co_return isOursToTurnOff(current, ownPort());
}

// Decides by address, not by who wrote it. With port 7890 remembered, a proxy on loopback port
// 7890 counts as this app's; one on loopback port 8888, or on another host, is logged and left. A
// proxy that is already off needs no work, so that gives false too.
bool SystemProxyControl::isOursToTurnOff(const platform::CurrentProxyResult& current, int port) const {
    if (!current.proxy) {
        logDebug(kSystemProxyControlCategory, QStringLiteral("System proxy unreadable (") + current.message +
                                                  QStringLiteral("), going by the shown state"));
        return state_->systemProxyEnabled;
    }
    if (current.proxy->mode == platform::CurrentSystemProxy::Mode::off)
        return false;
    if (platform::isProxyOnLoopbackPort(*current.proxy, port))
        return true;
    logInfo(kSystemProxyControlCategory, QStringLiteral("System proxy left as it is, not Tarnwick's: ") +
                                             platform::describeProxy(*current.proxy));
    return false;
}

QCoro::Task<void> SystemProxyControl::turnProxyOffForQuit(bool throughHelper, async::StepDriver driver) {
    const QPointer<SystemProxyControl> self(this);
    // What the applications under way set is what the desktop shows once they have ended; nothing
    // starts after them. Without an event loop they never end: one shown on is taken as set.
    const bool changeUnderWay = applying_ > 0 && driver.isBlocking();
    if (applying_ > 0 && !driver.isBlocking()) {
        co_await qCoro(this, &SystemProxyControl::applicationsEnded);
        if (!self)
            co_return;
    }
    // Read after the wait above, so it shows the outcome of the changes that were under way.
    const platform::CurrentProxyResult current = co_await applier_.readCurrent(driver);
    if (!self)
        co_return;
    const bool ours = isOursToTurnOff(current, ownPort());
    // Example: a blocking quit interrupts a switch-on, and the desktop still reads off. It does
    // not look like this app's, yet the change may still land, so the off is sent as long as the
    // switch is shown on.
    if (!ours && !(changeUnderWay && state_->systemProxyEnabled))
        co_return;
    if (!ours)
        logInfo(kSystemProxyControlCategory,
                QStringLiteral("System proxy change under way at quit, switched off as this app's"));
    const int port = ownPort();
    if (throughHelper) {
        // Awaited into a named value: GCC 12 mishandles a co_await inside an if condition.
        const bool viaHelper = co_await applier_.sendToHelper(false, port, {}, driver);
        // A refused helper request falls through to the back end, which gets the same port.
        if (viaHelper || !self)
            co_return;
    }
    const platform::SystemProxyResult result =
        co_await applier_.applyWithBackend(false, port, defaultProxyExceptions(), driver);
    // Uses nothing of this object, so no check that it still exists is needed after the await.
    if (!result.success)
        logWarning(kSystemProxyControlCategory,
                   QStringLiteral("System proxy off at quit failed: ") + result.message);
}

QCoro::Task<void> SystemProxyControl::restoreDnsForQuit(async::StepDriver driver) {
    const QPointer<SystemProxyControl> self(this);
    // After the hijack or restore under way; the blocking driver cannot wait for it.
    std::optional<DnsCommandQueue::Turn> turn;
    if (!driver.isBlocking()) {
        DnsCommandQueue::Turn taken = co_await dns_.takeTurn();
        turn.emplace(std::move(taken));
        if (!self)
            co_return;
    }
    try {
        const QString message = co_await helper_.setSystemDNS(false, kDnsRestoreAddress, driver);
        logDebug(QStringLiteral("TUN"), QStringLiteral("DNS restored: ") + message);
    } catch (const Error& e) {
        // A failed restore is logged and goes no further, so the proxy half is still awaited and
        // the quit carries on.
        logWarning(QStringLiteral("TUN"),
                   QStringLiteral("DNS restore failed: ") + QString::fromStdString(e.logText()));
    }
}

} // namespace tarnwick::controller

#include "moc_SystemProxyControl.cpp"
