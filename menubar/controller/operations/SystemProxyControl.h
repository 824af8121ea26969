#pragma once
// The controller's system proxy: turning it on and off at the user's request (saved as the
// user's choice), bringing it back after launch, wake and network changes, and switching it off
// with hijacked DNS at quit. Main thread only.

#include "common/async/StepDriver.h"
#include "menubar/controller/operations/CoreAlerts.h"
#include "menubar/controller/operations/HelperAvailability.h"
#include "menubar/controller/state/PublishedState.h"
#include "platform/sysproxy/SystemProxyBackend.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

namespace tarnwick {
class AppSettingsStore;
}
namespace tarnwick::core {
class HelperManager;
}

namespace tarnwick::test {
struct SavedStateSeam;
}

namespace tarnwick::controller {

class ClashController;

class DnsCommandQueue;
class SystemProxyApplier;

class SystemProxyControl : public QObject {
    Q_OBJECT
public:
    // Writes the system proxy's state, the one writer of that group.
    SystemProxyControl(StateWriter<SystemProxyState> state, HelperAvailability& helperStatus,
                       CoreAlerts& alerts, SystemProxyApplier& applier, DnsCommandQueue& dns,
                       core::HelperManager& helper, AppSettingsStore& settings, QObject* parent = nullptr);

    const SystemProxyState& state() const { return *state_; }

    // Publishes the requested state at once and applies it in a task. `persist` false is the
    // automatic switch-off while the network is gone: the user's saved choice stays as it is.
    void setSystemProxy(bool enabled, bool persist = true);
    // The same, awaitable.
    QCoro::Task<void> applySystemProxy(bool enabled, bool persist = true);
    // Publishes the state read back from the desktop; changes nothing when it cannot be read.
    QCoro::Task<void> verifySystemProxyState();

    // When the saved settings have the proxy on, re-applies it with the saved exceptions.
    QCoro::Task<void> restoreSystemProxyFromSettings();
    QCoro::Task<void> applyRestoredSystemProxy(bool enabled, QStringList exceptions);
    // Re-applies the system proxy (it is on) with the published exceptions, in a task.
    void reapplySystemProxy();

    // Quit and self-update: proxy off (only when it is this app's, see mayTurnOffUnasked) and, when the saved
    // enhanced mode is managed and on and the helper is usable, DNS restored. Changes no state and no
    // setting. From its start on, the app is ending: nothing more is applied to the system (a switch or
    // restart it interrupts included). Awaited, both halves run side by side and the proxy is read once the
    // applications already under way have ended. Under the blocking driver (no event loop left) they run
    // one after the other on the calling thread within the driver's limit; an application under way
    // cannot be waited for then, so a proxy shown on counts as this app's whatever the desktop shows yet.
    QCoro::Task<void> restoreSystemNetworkSettings(async::StepDriver driver = {});
    // The app is ending: the system proxy and DNS are no longer changed but to restore them.
    bool isClosed() const { return closed_; }

    // A switch-off the user did not ask for (quit, offline) touches only the proxy this app sets:
    // manual, loopback, the port this app last pointed it at (else the core's mixed port). Another one
    // is left and logged. When the desktop cannot be read, only a proxy this app shows as on is
    // switched off.
    QCoro::Task<bool> mayTurnOffUnasked();

Q_SIGNALS:
    // No application of the system proxy is under way any more.
    void applicationsEnded();

private:
    // The saved choice and exceptions, as the app starts with them; tests set them to drive what
    // follows.
    friend class ClashController;
    friend struct test::SavedStateSeam;
    void publishSaved(const AppSettings& settings);

    // The exceptions' fields of the group are ProxyExceptionsControl's to decide: the text is the
    // saved one, never a draft, since a switch-on sends and saves it.
    friend class ProxyExceptionsControl;
    void publishExceptions(const QStringList& exceptions) {
        state_.set(&SystemProxyState::proxyExceptions, exceptions);
    }
    void publishExceptionsText(const QString& text) {
        state_.set(&SystemProxyState::proxyExceptionsText, text);
    }
    void publishExceptionsStatus(const QString& status) {
        state_.set(&SystemProxyState::proxyExceptionsStatus, status);
    }
    void publishUpdatingExceptions(bool updating) {
        state_.set(&SystemProxyState::isUpdatingProxyExceptions, updating);
    }

    // Counts an application under way for as long as it lives.
    class Applying {
    public:
        explicit Applying(SystemProxyControl& control);
        ~Applying();
        Applying(const Applying&) = delete;
        Applying& operator=(const Applying&) = delete;

    private:
        QPointer<SystemProxyControl> control_;
    };
    // After an application ended: the port the desktop's proxy now points at, none when it is off.
    void noteApplied(bool enabled, int port);
    // The port a proxy of this app points at.
    int ownPort() const;
    // Refused once the app is ending; logged.
    bool refusedWhileClosed(const char* what) const;
    // mayTurnOffUnasked's answer for the desktop's proxy as read.
    bool isOursToTurnOff(const platform::CurrentProxyResult& current, int port) const;
    QCoro::Task<void> turnProxyOffForQuit(bool throughHelper, async::StepDriver driver);
    QCoro::Task<void> restoreDnsForQuit(async::StepDriver driver);

    StateWriter<SystemProxyState> state_;
    HelperAvailability& helperStatus_;
    CoreAlerts& alerts_;
    SystemProxyApplier& applier_;
    DnsCommandQueue& dns_;
    core::HelperManager& helper_;
    AppSettingsStore& settings_;
    // The port of this app's last successful switch-on, until a switch-off.
    std::optional<int> appliedPort_;
    int applying_ = 0;
    // Applications begun so far.
    quint64 requests_ = 0;
    bool closed_ = false;
};

} // namespace tarnwick::controller
