#pragma once
// The hosts that bypass the system proxy: the user's text is saved, parsed and published, and
// re-applied to the system while the proxy is on. Main thread only.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "menubar/controller/operations/HelperAvailability.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tarnwick {
class AppSettingsStore;
}

namespace tarnwick::controller {

class SystemProxyApplier;
class SystemProxyControl;

class ProxyExceptionsControl : public QObject {
    Q_OBJECT
public:
    static QString applyingStatus();
    static QString savedStatus();
    static constexpr std::chrono::milliseconds kSavedStatusDuration{3000};
    static constexpr std::chrono::milliseconds kReloadDelay{500};

    // Publishes the exceptions through `systemProxy`, which writes the system proxy's state.
    ProxyExceptionsControl(SystemProxyControl& systemProxy, HelperAvailability& helperStatus,
                           SystemProxyApplier& applier, AppSettingsStore& settings, async::Clock& clock,
                           QObject* parent = nullptr);
    ~ProxyExceptionsControl() override;

    // Saves and publishes the text; re-applies it when the system proxy is on, else shows the
    // saved status for 3 seconds.
    void updateProxyExceptions(const QString& text);
    QCoro::Task<void> reapplyProxyExceptions(QStringList exceptions);
    // Publishes the saved text, or, when none is saved, the desktop's own list.
    void loadProxyExceptions();

private:
    QCoro::Task<void> adoptSystemExceptions();
    // Clears the saved status after its time unless a newer one replaced it.
    QCoro::Task<void> clearSavedStatusLater();

    SystemProxyControl& systemProxy_;
    HelperAvailability& helperStatus_;
    SystemProxyApplier& applier_;
    AppSettingsStore& settings_;
    async::Clock& clock_;
    // Cancelled when this goes: ends the delayed status clear and reload (they run detached).
    async::CancellationToken lifetime_;
};

} // namespace tarnwick::controller
