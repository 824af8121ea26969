#pragma once
// The user a request comes from: account, groups, the desktop session's environment and the
// folders of that user that the helper may touch on the user's behalf.

#include "helper/HelperConfig.h"
#include "helper/PeerCheck.h"
#include "helper/ProcessRunner.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::helper {

struct UserContext {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    std::string name;
    std::string home;
    std::vector<gid_t> groups;
    // Desktop variables of the requesting process (DISPLAY, XDG_CURRENT_DESKTOP, ...), checked.
    std::vector<std::pair<std::string, std::string>> session;
    std::string dataDir;    // <data home>/tarnwick
    std::string runtimeDir; // the user's XDG_RUNTIME_DIR; empty when it has none

    std::optional<std::string> sessionValue(std::string_view name) const;
    RunAs runAs() const { return RunAs{uid, gid, groups}; }
    // "NAME=value" list for programs run as this user in the desktop session.
    std::vector<std::string> environment() const;
    // The core's control socket of this user.
    std::string coreSocketPath() const;
};

// The session variables copied from the requesting process, when present and sane.
inline constexpr std::string_view kSessionVariables[] = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "XDG_DATA_HOME",
    "XDG_CONFIG_HOME",
    "XDG_CURRENT_DESKTOP",
    "XDG_SESSION_TYPE",
    "XDG_SESSION_DESKTOP",
    "DESKTOP_SESSION",
    "DBUS_SESSION_BUS_ADDRESS",
    "KDE_FULL_SESSION",
    "KDE_SESSION_VERSION",
    "LANG",
    "LC_ALL",
    "QT_QPA_PLATFORM",
};

// The real uid on the "Uid:" line of /proc/<pid>/status contents; nullopt when there is none.
std::optional<uid_t> realUidOfStatus(std::string_view status);

// Parses /proc/<pid>/environ contents, keeping only the variables above with values that are
// absolute-path-like or plain text without control characters.
std::vector<std::pair<std::string, std::string>> sessionFromEnviron(std::string_view environ);

// Builds the context of the peer. The session is read from /proc only while the process there
// still belongs to the peer's uid.
UserContext resolveUser(const PeerCredentials& peer, const HelperConfig& config);

} // namespace tarnwick::helper
