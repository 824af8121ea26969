#pragma once
// setSystemProxy: turns the desktop's system proxy on or off for the requesting user, through
// the desktop's own settings tool (gsettings on GNOME-like desktops, kwriteconfig on KDE) run
// as that user in that user's session.

#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/Json.h"
#include "helper/UserContext.h"

#include <string>
#include <vector>

namespace tarnwick::helper {

struct ProxySettings {
    bool enabled = false;
    std::string server;
    int port = 0;
    std::vector<std::string> exceptions;
};

// One desktop back end and the tool runs that apply settings there.
struct ProxyBackend {
    std::string name; // "GNOME" or "KDE"
    std::string tool;
    // Each entry is one argument list for `tool`.
    std::vector<std::vector<std::string>> commands(const ProxySettings& settings) const;
};

class SystemProxyCommand {
public:
    SystemProxyCommand(const HelperConfig& config, HelperLog& log);

    JsonValue setSystemProxy(const JsonValue& params, const UserContext& user);
    // (success, message)
    std::pair<bool, std::string> configureSystemProxy(const ProxySettings& settings, const UserContext& user);

    // The back ends whose tools are installed.
    std::vector<ProxyBackend> installedBackends() const;
    // Those matching the session's XDG_CURRENT_DESKTOP; all of them (with a warning) when none does.
    std::vector<ProxyBackend> activeBackends(const std::vector<ProxyBackend>& installed,
                                             const UserContext& user);

private:
    const HelperConfig& config_;
    HelperLog& log_;
};

// GVariant text of a string: 'text' with ' and \ escaped.
std::string gvariantString(const std::string& text);

} // namespace tarnwick::helper
