#pragma once
// setSystemDNS and flushDNSCache: point the active network services' DNS at the core through
// systemd-resolved (resolvectl) and put the saved servers back afterwards.

#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/Json.h"

#include <string>
#include <vector>

namespace tarnwick::helper {

class DnsCommands {
public:
    DnsCommands(const HelperConfig& config, HelperLog& log);

    JsonValue setSystemDNS(const JsonValue& params);
    JsonValue hijackDNS(const std::string& server);
    JsonValue revertDNS();
    JsonValue flushDNSCache();

    // The servers in `resolvectl dns LINK` output ("Link 2 (eth0): 1.1.1.1 8.8.8.8").
    static std::vector<std::string> parseLinkServers(const std::string& output);

private:
    std::string resolvectl() const;

    const HelperConfig& config_;
    HelperLog& log_;
};

} // namespace tarnwick::helper
