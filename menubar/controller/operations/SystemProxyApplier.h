#pragma once
// Reaches the desktop's system proxy: through the privileged helper's "setSystemProxy", or
// through the user-level back end, whose blocking tool runs stay off the main thread.

#include "common/async/SerialWorker.h"
#include "menubar/profiles/DataFolder.h"
#include "platform/sysproxy/SystemProxyBackend.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace tarnwick::kernel {
class HelperManager;
}

namespace tarnwick::controller {

class SystemProxyApplier {
public:
    static inline const QString kServer = QStringLiteral("127.0.0.1");

    // Both references outlive the applier.
    SystemProxyApplier(kernel::HelperManager& helper, platform::SystemProxyBackend& backend,
                       profiles::DataFolder folder);
    SystemProxyApplier(const SystemProxyApplier&) = delete;
    SystemProxyApplier& operator=(const SystemProxyApplier&) = delete;

    // "mixed-port" of the runtime configuration, read afresh; 17890 when it cannot be read.
    int mixedPort() const;

    // "setSystemProxy" with "enabled", "server", "port" and "exceptions". True only for a reply
    // that carries a text "message"; every failure is logged (category "Proxy") and gives false.
    QCoro::Task<bool> sendToHelper(bool enabled, int port, QStringList exceptions);
    // The user-level back end. Never throws.
    QCoro::Task<platform::SystemProxyResult> applyWithBackend(bool enabled, int port, QStringList exceptions);
    QCoro::Task<platform::ProxyEnabledResult> readEnabled();
    QCoro::Task<platform::ProxyExceptionsResult> readExceptions();
    QCoro::Task<platform::CurrentProxyResult> readCurrent();

private:
    kernel::HelperManager& helper_;
    platform::SystemProxyBackend& backend_;
    profiles::DataFolder folder_;
    async::SerialWorker worker_{QStringLiteral("SystemProxy")};
};

} // namespace tarnwick::controller
