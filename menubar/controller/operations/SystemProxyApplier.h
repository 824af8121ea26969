#pragma once
// Reaches the desktop's system proxy: through the privileged helper's "setSystemProxy", or
// through the user-level back end, whose blocking tool runs stay off the main thread.

#include "common/async/SerialWorker.h"
#include "common/async/StepDriver.h"
#include "menubar/profiles/DataFolder.h"
#include "platform/sysproxy/SystemProxyBackend.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tarnwick::core {
class HelperManager;
}

namespace tarnwick::controller {

class SystemProxyApplier {
public:
    static inline const QString kServer = QStringLiteral("127.0.0.1");

    // The mixed port of the configuration the core runs, when known.
    using RunningPort = std::function<std::optional<int>()>;

    // Both references outlive the applier. Without `runningPort` the runtime configuration's
    // port is always used.
    SystemProxyApplier(core::HelperManager& helper, platform::SystemProxyBackend& backend,
                       profiles::DataFolder folder, RunningPort runningPort = {});
    SystemProxyApplier(const SystemProxyApplier&) = delete;
    SystemProxyApplier& operator=(const SystemProxyApplier&) = delete;

    // The port the core listens on: that of the configuration it runs when known (a minimal
    // start leaves an older runtime configuration behind), else "mixed-port" of the runtime
    // configuration, read afresh; 17890 when it cannot be read.
    int mixedPort() const;

    // Each call runs awaited (the back end's tool on the worker), or under the blocking driver on
    // the calling thread, the helper's request within what is left of the step's limit.

    // "setSystemProxy" with "enabled", "server", "port" and "exceptions". True only for a reply
    // that carries a text "message"; every failure is logged (category "Proxy") and gives false.
    QCoro::Task<bool> sendToHelper(bool enabled, int port, QStringList exceptions,
                                   async::StepDriver driver = {});
    // The user-level back end. Never throws.
    QCoro::Task<platform::SystemProxyResult> applyWithBackend(bool enabled, int port, QStringList exceptions,
                                                              async::StepDriver driver = {});
    QCoro::Task<platform::ProxyEnabledResult> readEnabled();
    QCoro::Task<platform::ProxyExceptionsResult> readExceptions();
    QCoro::Task<platform::CurrentProxyResult> readCurrent(async::StepDriver driver = {});
    // Why this desktop's proxy can never be set; none when it can.
    std::optional<QString> unavailableReason() const { return backend_.unavailableReason(); }

private:
    core::HelperManager& helper_;
    platform::SystemProxyBackend& backend_;
    profiles::DataFolder folder_;
    RunningPort runningPort_;
    async::SerialWorker worker_{QStringLiteral("SystemProxy")};
};

} // namespace tarnwick::controller
