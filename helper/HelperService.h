#pragma once
// The helper's command dispatch: one request object in, one reply object out, for a peer whose
// identity the server has already checked.

#include "helper/DnsCommands.h"
#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/Json.h"
#include "helper/KernelCommands.h"
#include "helper/PeerCheck.h"
#include "helper/RelaunchScheduler.h"
#include "helper/SystemProxyCommand.h"
#include "helper/UpdateInstaller.h"

#include <string>

namespace tarnwick::helper {

class HelperService {
public:
    HelperService(HelperConfig config, HelperLog& log);

    const HelperConfig& config() const { return config_; }
    HelperLog& log() { return log_; }

    // Exact, case-sensitive command names; "Unknown command: <name>" for any other.
    JsonValue executeCommand(const std::string& command, const JsonValue& params,
                             const PeerCredentials& peer);

    // Between connections: collects cores that have ended.
    void idle() { kernel_.reapExited(); }

private:
    HelperConfig config_;
    HelperLog& log_;
    RelaunchScheduler relaunch_;
    SystemProxyCommand proxy_;
    DnsCommands dns_;
    KernelCommands kernel_;
    UpdateInstaller update_;
};

} // namespace tarnwick::helper
