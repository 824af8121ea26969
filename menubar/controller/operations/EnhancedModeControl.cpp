/*
 * Switches the core's TUN mode and the helper's DNS hijack together, keeping the published state,
 * the shared settings and the saved settings in step. A request first records the choice and
 * regenerates the runtime configuration, then starts two detached tasks, one for DNS and one for
 * the core restart. DNS work takes a turn in the shared queue and holds it across its helper
 * calls, so changes don't mix. Coroutines that go on using this object after a wait check a
 * QPointer first, as it may be gone by then.
 */
#include "menubar/controller/operations/EnhancedModeControl.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/controller/operations/DnsCommandQueue.h"
#include "menubar/controller/operations/ProfileSwitcher.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/Logger.h"

#include <QPointer>

namespace tarnwick::controller {

namespace {

const QString kEnhancedModeControlCategory = QStringLiteral("TUN");

// For log lines: English whatever the user's language.
QString describe(const Error& e) {
    return QString::fromStdString(e.logText());
}

// The QPointer is copied into the coroutine's frame, so the task doesn't depend on the caller's
// variable.
QCoro::Task<void> toggleLater(QPointer<EnhancedModeControl> self, bool enabled) {
    if (self)
        co_await self->toggleDNSHijack(enabled);
}

QCoro::Task<void> restartLater(QPointer<EnhancedModeControl> self) {
    if (self)
        co_await self->restartForEnhancedMode();
}

QCoro::Task<void> hotReloadLater(QPointer<ProfileSwitcher> switcher) {
    if (switcher)
        co_await switcher->hotReloadConfig();
}

} // namespace

EnhancedModeControl::EnhancedModeControl(StateWriter<EnhancedModeState> state, Services services,
                                         QObject* parent)
    : QObject(parent)
    , state_(state)
    , services_(std::move(services)) {}

bool EnhancedModeControl::setEnhancedMode(bool enabled) {
    if (state_->isUpdatingEnhancedMode)
        return false;
    EnhancedModeSettings settings = services_.settings;
    // Until the app has taken charge, even an unchanged request goes on.
    if (settings.managed && state_->enhancedModeEnabled == enabled)
        return false;

    // Blocks further requests until restartForEnhancedMode clears it, which that method does on
    // its exits while this object lives.
    state_.set(&EnhancedModeState::isUpdatingEnhancedMode, true);
    state_.set(&EnhancedModeState::enhancedModeEnabled, enabled);
    settings.enabled = enabled;
    settings.managed = true;
    // `services_.settings` refers to the settings the runtime configuration is made with, so it
    // must be written before the synchronisation below.
    services_.settings = settings;

    // Loaded afresh and saved whole, so that only the enhanced mode part changes.
    AppSettings saved = services_.appSettings.load();
    saved.enhancedMode = settings;
    services_.appSettings.save(saved);

    // Runs on by itself; later synchronisations (the restart's) wait for it.
    if (services_.published.profile().configuration.selectedConfigPath(services_.folder))
        services_.profiles.syncSelectedProfile(true);

    const QPointer<EnhancedModeControl> self(this);
    // QCoro tasks start at once, so the DNS change asks for its turn before the restart begins.
    if (services_.helperStatus.useHelper())
        async::runDetached(toggleLater(self, enabled), kEnhancedModeControlCategory,
                           QStringLiteral("DNS hijack"));
    // With the core stopped this task finishes at once, and the updating flag is already false
    // again when true is returned.
    async::runDetached(restartLater(self), kEnhancedModeControlCategory,
                       QStringLiteral("Enhanced mode restart"));
    return true;
}

// Unlike setEnhancedMode it neither looks at nor sets the updating flag, so it also works in the
// middle of a switch, as turnBackOff needs.
void EnhancedModeControl::applyEnhancedModeSetting(bool enabled, bool persist) {
    state_.set(&EnhancedModeState::enhancedModeEnabled, enabled);
    EnhancedModeSettings settings = services_.settings;
    settings.enabled = enabled;
    settings.managed = true;
    services_.settings = settings;
    if (persist) {
        AppSettings saved = services_.appSettings.load();
        saved.enhancedMode = settings;
        services_.appSettings.save(saved);
    }
    // Runs on by itself; later synchronisations (the restart's) wait for it.
    if (services_.published.profile().configuration.selectedConfigPath(services_.folder))
        services_.profiles.syncSelectedProfile(true);
}

QCoro::Task<void> EnhancedModeControl::flushIgnoringErrors() {
    try {
        co_await services_.helper.flushDNSCache();
    } catch (const Error&) {
        // The helper client has logged it; a stale cache entry expires by itself.
    }
}

QCoro::Task<void> EnhancedModeControl::toggleDNSHijack(bool enabled) {
    // Goes through the queue even to switch off; with `hijack` false the orphan check is skipped
    // and the saved servers are given back.
    co_await changeDNSInTurn(
        DnsChange{enabled, false, QStringLiteral("DNS hijack failed: "),
                  enabled ? QStringLiteral("DNS hijack on: ") : QStringLiteral("DNS hijack off: "),
                  kEnhancedModeControlCategory});
}

QCoro::Task<void> EnhancedModeControl::restartForEnhancedMode() {
    const QPointer<EnhancedModeControl> self(this);
    // Nothing to restart: the regenerated configuration is there for the next start.
    if (!services_.core.isCoreRunning()) {
        state_.set(&EnhancedModeState::isUpdatingEnhancedMode, false);
        co_return;
    }
    // Read once before the waits, because the shared setting can change while this coroutine is
    // suspended. Switching off skips both the launch check and the fallback below.
    const bool enabling = services_.settings.enabled;
    if (enabling) {
        // Stopping the working core is only worth it when the new one can be started at all.
        const bool possible = co_await services_.core.elevatedLaunchAvailable();
        if (!self)
            co_return;
        if (!possible) {
            logWarning(kEnhancedModeControlCategory,
                       QStringLiteral("Enhanced mode unavailable: no helper and no administrator "
                                      "prompt; the core keeps running without it"));
            turnBackOff();
            // Cleared before the alert is awaited, so a new request can be taken while the alert
            // is still open.
            state_.set(&EnhancedModeState::isUpdatingEnhancedMode, false);
            // Asked for just now: said at once, on every try.
            co_await services_.alerts.showEnhancedModeUnavailableAlert();
            co_return;
        }
    }
    co_await restartIgnoringErrors();
    if (!self)
        co_return;
    // The restart's errors were swallowed, so success is read from the published status; an error
    // status counts as failure just like a disconnected one.
    if (enabling &&
        services_.published.core().connectionStatus.kind() != api::ConnectionStatus::Kind::connected) {
        // The elevated launch failed or its prompt was dismissed: the old core is gone, so the
        // previous configuration runs again, and the menu shows what runs.
        logWarning(kEnhancedModeControlCategory,
                   QStringLiteral("Enhanced mode start failed, relaunching without it"));
        // Must come before the second restart, which would otherwise run the same configuration
        // again. Example: a request to switch on saves true, the restart ends disconnected, this
        // saves false and regenerates, and the next restart runs without the mode.
        turnBackOff();
        co_await restartIgnoringErrors();
        if (!self)
            co_return;
    }
    // Reached after success and after the fallback alike; how the fallback restart went is not
    // checked here.
    state_.set(&EnhancedModeState::isUpdatingEnhancedMode, false);
}

// Ends normally on an Error, so callers must look at the connection status to learn the outcome.
QCoro::Task<void> EnhancedModeControl::restartIgnoringErrors() {
    try {
        co_await services_.core.restartCore(RestartValidation::validate);
    } catch (const Error& e) {
        logError(kEnhancedModeControlCategory,
                 QStringLiteral("Enhanced mode restart failed: ") + describe(e));
    }
}

// The DNS change is queued behind the hijack setEnhancedMode asked for, so the give-back comes
// last. It runs detached, and the caller doesn't wait for it.
void EnhancedModeControl::turnBackOff() {
    applyEnhancedModeSetting(false);
    if (services_.helperStatus.useHelper())
        async::runDetached(toggleLater(QPointer<EnhancedModeControl>(this), false),
                           kEnhancedModeControlCategory, QStringLiteral("DNS hijack"));
}

QCoro::Task<void> EnhancedModeControl::applyDNSHijackIfNeeded() {
    // The stored choice counts here, not the shared settings: after a switch-off with `persist`
    // false the stored one can still be on.
    const EnhancedModeSettings saved = services_.appSettings.load().enhancedMode;
    if (!(saved.managed && saved.enabled && services_.helperStatus.useHelper()))
        co_return;
    co_await changeDNSInTurn(DnsChange{true, false, QStringLiteral("DNS hijack failed: "),
                                       QStringLiteral("DNS hijack applied: "), kEnhancedModeControlCategory});
}

// The common path for the hijack changes. The order is fixed: turn, closing check, leftover of an
// earlier run, optional give-back, the change itself, cache flush. `turn` is a local, so an early
// return also passes the line on.
QCoro::Task<void> EnhancedModeControl::changeDNSInTurn(DnsChange change) {
    const QPointer<EnhancedModeControl> self(this);
    auto turn = co_await services_.dns.takeTurn();
    if (!self)
        co_return;
    // Checked after the wait, since the queue can be closed while this change stands in line.
    if (services_.dns.isClosed()) {
        // The quit gives DNS back in its own turn; nothing is changed after it began.
        logDebug(change.category, QStringLiteral("DNS left alone, the app is ending"));
        co_return;
    }
    // Has to precede the hijack: once this run has hijacked, the saved file no longer tells of an
    // earlier run.
    if (change.hijack)
        co_await services_.dns.restoreOrphanOnce();
    if (!self)
        co_return;
    // A reapply thus makes two helper calls, false and then true, and the second one saves the
    // servers of the new network instead of keeping the old ones.
    if (change.restoreSavedFirst) {
        try {
            co_await services_.helper.setSystemDNS(false, kDnsRestoreAddress);
        } catch (const Error&) {
            // Nothing saved to restore is fine: the hijack below saves the current servers.
        }
        if (!self)
            co_return;
    }
    QString message;
    try {
        message = co_await services_.helper.setSystemDNS(change.hijack, kHijackAddress);
    } catch (const Error& e) {
        logWarning(change.category, change.failedLine + describe(e));
        // A failed change leaves the cache unflushed, and the caller isn't told; only the log
        // shows it.
        co_return;
    }
    logDebug(change.category, change.doneLine + message);
    // The flush still happens inside the turn, before the next queued change can start.
    if (self)
        co_await flushIgnoringErrors();
}

// Does without changeDNSInTurn and its closing check, because giving DNS back stays allowed once
// the queue is closed. It doesn't flush the cache.
QCoro::Task<void> EnhancedModeControl::suspendDNSHijack() {
    const QPointer<EnhancedModeControl> self(this);
    auto turn = co_await services_.dns.takeTurn();
    if (!self)
        co_return;
    try {
        const QString message = co_await services_.helper.setSystemDNS(false, kHijackAddress);
        logDebug(kEnhancedModeControlCategory, QStringLiteral("DNS hijack off (disconnect): ") + message);
    } catch (const Error& e) {
        logWarning(kEnhancedModeControlCategory, QStringLiteral("DNS restore failed: ") + describe(e));
    }
}

// Checks neither the saved choice nor the helper, unlike applyDNSHijackIfNeeded, so the caller
// decides whether a hijack is due.
QCoro::Task<void> EnhancedModeControl::resumeDNSHijack() {
    co_await changeDNSInTurn(DnsChange{true, false, QStringLiteral("DNS hijack restore failed: "),
                                       QStringLiteral("DNS hijack on (restore): "),
                                       kEnhancedModeControlCategory});
}

QCoro::Task<void> EnhancedModeControl::reapplyDNSHijack() {
    const EnhancedModeSettings saved = services_.appSettings.load().enhancedMode;
    if (!(saved.enabled && saved.managed && services_.helperStatus.useHelper()))
        co_return;
    co_await changeDNSInTurn(DnsChange{true, true, QStringLiteral("DNS hijack reapply failed: "),
                                       QStringLiteral("DNS hijack reapplied: "), QStringLiteral("DNS")});
}

// Holds the turn during the restore, so a hijack asked for meanwhile waits. If a hijack came
// first, the orphan check is already done and this does nothing.
QCoro::Task<void> EnhancedModeControl::restoreOrphanDNS(QString savedDnsPath) {
    const QPointer<EnhancedModeControl> self(this);
    auto turn = co_await services_.dns.takeTurn();
    if (!self)
        co_return;
    co_await services_.dns.restoreOrphanOnce(savedDnsPath);
}

// The match is exact and case-sensitive: "warning" passes, "warn" and "INFO" don't.
bool EnhancedModeControl::isCoreLogLevel(const QString& level) {
    static const QStringList levels{QStringLiteral("debug"), QStringLiteral("info"),
                                    QStringLiteral("warning"), QStringLiteral("error"),
                                    QStringLiteral("silent")};
    return levels.contains(level);
}

void EnhancedModeControl::setKernelLogLevel(const QString& level) {
    if (!isCoreLogLevel(level)) {
        // The refused text can have any length, so only its first 40 characters are logged.
        logWarning(kEnhancedModeControlCategory,
                   QStringLiteral("Kernel log level refused: ") + level.left(40));
        return;
    }
    // The level is noted and saved in both stores before the reload starts, so the reload can't
    // run ahead of the new value.
    services_.core.noteLogLevel(level);
    AdvanceSettings advance = services_.advanceSettings.load();
    advance.kernelLogLevel = level;
    services_.advanceSettings.save(advance);
    AppSettings app = services_.appSettings.load();
    app.kernelLogLevel = level;
    services_.appSettings.save(app);
    async::runDetached(hotReloadLater(QPointer<ProfileSwitcher>(&services_.profileSwitcher)),
                       QStringLiteral("Config"), QStringLiteral("Hot reload"));
}

} // namespace tarnwick::controller

#include "moc_EnhancedModeControl.cpp"
