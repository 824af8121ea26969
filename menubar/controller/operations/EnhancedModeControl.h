#pragma once
// The enhanced mode (the core's TUN device with DNS hijacking): switching it on and off with a
// core restart, recording the choice without side effects, the helper's DNS hijack around
// connections and network changes, DNS left hijacked by an earlier run, and the core's log
// level. Main thread only.

#include "menubar/controller/operations/CoreAlerts.h"
#include "menubar/controller/operations/CoreRunControl.h"
#include "menubar/controller/operations/HelperAvailability.h"
#include "menubar/controller/operations/ProfileSelection.h"
#include "menubar/controller/state/PublishedState.h"
#include "menubar/profiles/DataFolder.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace tarnwick {
class AdvanceSettingsStore;
class AppSettingsStore;
} // namespace tarnwick
namespace tarnwick::core {
class HelperManager;
}

namespace tarnwick::controller {

class ClashController;

class DnsCommandQueue;
class ProfileSwitcher;

class EnhancedModeControl : public QObject {
    Q_OBJECT
public:
    static inline const QString kHijackAddress = QStringLiteral("223.6.6.6");

    struct Services {
        profiles::DataFolder folder;
        core::HelperManager& helper;
        DnsCommandQueue& dns;
        AppSettingsStore& appSettings;
        AdvanceSettingsStore& advanceSettings;
        ProfileSwitcher& profileSwitcher;
        const PublishedState& published;
        CoreRunControl& core;
        CoreAlerts& alerts;
        ProfileSelection& profiles;
        HelperAvailability& helperStatus;
        // What the runtime configuration is made with; written here.
        EnhancedModeSettings& settings;
    };

    // Writes the enhanced mode's state, the one writer of that group.
    EnhancedModeControl(StateWriter<EnhancedModeState> state, Services services, QObject* parent = nullptr);

    // Takes the request unless one is under way or it changes nothing (once managed); saves it,
    // regenerates the runtime configuration, then hijacks or restores DNS and restarts a running
    // core in two tasks. True when the request was taken.
    bool setEnhancedMode(bool enabled);
    // Records the state and regenerates the runtime configuration; no DNS change, no restart.
    // `persist` false is the automatic switch-off while the network is gone: the user's saved
    // choice stays as it is.
    void applyEnhancedModeSetting(bool enabled, bool persist = true);

    QCoro::Task<void> toggleDNSHijack(bool enabled);
    QCoro::Task<void> restartForEnhancedMode();
    // After connecting: hijacks DNS when the saved enhanced mode is managed and on and the
    // helper is usable.
    QCoro::Task<void> applyDNSHijackIfNeeded();
    QCoro::Task<void> suspendDNSHijack();
    QCoro::Task<void> resumeDNSHijack();
    // After a network change: restore, then hijack again (same conditions as above).
    QCoro::Task<void> reapplyDNSHijack();
    // DNS that an earlier run left hijacked (the saved file exists) is restored; runs once, and
    // always before this run's first hijack.
    QCoro::Task<void> restoreOrphanDNS(QString savedDnsPath);

    // Saves the core's log level in both settings files, then hot-reloads in a task. Only the
    // core's levels are taken.
    void setKernelLogLevel(const QString& level);
    static bool isCoreLogLevel(const QString& level);

private:
    // The saved choice, as the app starts with it.
    friend class ClashController;
    void publishSaved(bool enabled) { state_.set(&EnhancedModeState::enhancedModeEnabled, enabled); }

    QCoro::Task<void> flushIgnoringErrors();
    QCoro::Task<void> restartIgnoringErrors();
    // Enhanced mode could not be started: shown, saved and generated as off again, and DNS
    // given back when it was hijacked for it.
    void turnBackOff();
    // One DNS change in the DNS queue's turn: a hijack (else the servers given back) after the
    // leftover of an earlier run is restored, with the servers saved by the last hijack given back
    // first for a reapply; then the cache flushed. Logged under `category` with the lines given.
    struct DnsChange {
        bool hijack = true;
        bool restoreSavedFirst = false;
        QString failedLine;
        QString doneLine;
        QString category;
    };
    QCoro::Task<void> changeDNSInTurn(DnsChange change);

    StateWriter<EnhancedModeState> state_;
    Services services_;
};

} // namespace tarnwick::controller
