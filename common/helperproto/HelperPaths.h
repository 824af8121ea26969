#pragma once
// Where the helper and the files it shares with the tray app live, the environment variables
// that move them for tests, and the per-user paths both sides derive the same way.

#include "common/paths/CoreSocket.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace tarnwick::helperproto {

// Installed locations (written by resources/install-helper.sh).
inline constexpr std::string_view kInstalledHelperPath = "/usr/local/libexec/tarnwick/com.tarnwick.helper";
inline constexpr std::string_view kServiceName = "com.tarnwick.helper.service";
inline constexpr std::string_view kUsersFilePath = "/etc/tarnwick/helper-users";
inline constexpr std::string_view kStateDir = "/var/lib/tarnwick";
inline constexpr std::string_view kLogDir = "/var/log/tarnwick";
inline constexpr std::string_view kSavedDnsFileName = "saved_dns.json";
inline constexpr std::string_view kLogFileName = "helper.log";
inline constexpr std::string_view kOldLogFileName = "helper.log.old";

// Environment overrides, read by the helper at start (tests only; systemd sets none).
namespace env {
inline constexpr const char* kSocket = "TARNWICK_HELPER_SOCKET";
inline constexpr const char* kStateDir = "TARNWICK_HELPER_STATE_DIR";
inline constexpr const char* kLogDir = "TARNWICK_HELPER_LOG_DIR";
inline constexpr const char* kUsersFile = "TARNWICK_HELPER_USERS_FILE";
inline constexpr const char* kToolsDir = "TARNWICK_HELPER_TOOLS_DIR";
inline constexpr const char* kSysfsNetDir = "TARNWICK_HELPER_SYSFS_NET_DIR";
inline constexpr const char* kInstallPrefix = "TARNWICK_HELPER_INSTALL_PREFIX";
inline constexpr const char* kUserDataDir = "TARNWICK_HELPER_USER_DATA_DIR";
inline constexpr const char* kUserRuntimeDir = "TARNWICK_HELPER_USER_RUNTIME_DIR";
// A FIFO at which an update waits, before it removes what an earlier one left, for one byte.
inline constexpr const char* kUpdatePauseFifo = "TARNWICK_HELPER_UPDATE_PAUSE_FIFO";
// Milliseconds from an update's end to the app's new start (3000 when unset).
inline constexpr const char* kRelaunchDelayMs = "TARNWICK_HELPER_RELAUNCH_DELAY_MS";
// Milliseconds an old app may still run after an update before that is logged (120000 when
// unset); the relaunch is given up at fifteen times that.
inline constexpr const char* kRelaunchPatienceMs = "TARNWICK_HELPER_RELAUNCH_PATIENCE_MS";
// The helper's executable, where the tray app looks for it (tests only).
inline constexpr const char* kHelperPath = "TARNWICK_HELPER_PATH";
// The test suite's user: while it names the tray app's own uid, the app honours kSocket and
// kHelperPath (as the install scripts honour their overrides only with it).
inline constexpr const char* kTestUid = "TARNWICK_HELPER_TEST_UID";
} // namespace env

// The override `name` (env::kSocket, env::kHelperPath) as a client of the helper may take it: only
// while env::kTestUid names this process's uid and the process was not started through pkexec or
// sudo, so a test setting never steers a real session. Empty otherwise.
inline std::string clientTestOverride(const char* name) {
    const char* testUid = std::getenv(env::kTestUid);
    if (!testUid || std::getenv("PKEXEC_UID") || std::getenv("SUDO_UID") ||
        std::string_view(testUid) != std::to_string(::getuid()))
        return {};
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

// The user's data folder is <XDG data home>/tarnwick; the user's own core sits in it.
inline constexpr std::string_view kDataFolderName = "tarnwick";
inline constexpr std::string_view kUserCoreRelativePath = "core/mihomo";
// A core trusted for being root-owned lives at <prefix>/lib/tarnwick/mihomo.
inline constexpr std::string_view kBundledCoreSuffix = "/lib/tarnwick/mihomo";
// The user's own core path ends with this (data folder name + relative path).
inline constexpr std::string_view kUserCoreSuffix = "/tarnwick/core/mihomo";

// The core's control socket of a user, from the user's XDG_RUNTIME_DIR (empty when unset):
// <runtime dir>/tarnwick/tarnwick.sock, or /tmp/tarnwick-<uid>/tarnwick.sock.
inline std::string coreSocketFolder(std::string_view runtimeDir, uid_t uid) {
    if (runtimeDir.empty())
        return std::string(paths::kFallbackRuntimePrefix) + std::to_string(uid);
    std::string folder(runtimeDir);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    folder += '/';
    folder += paths::kRuntimeFolderName;
    return folder;
}

inline std::string coreSocketPath(std::string_view runtimeDir, uid_t uid) {
    return coreSocketFolder(runtimeDir, uid) + "/" + paths::kCoreSocketName;
}

// What installUpdate may replace: these entries of the application's install prefix.
inline constexpr std::string_view kUpdatableEntries[] = {"bin/Tarnwick", "bin/TarnwickDashboard",
                                                         "lib/tarnwick", "share/tarnwick"};
// scripts/install's records of what it wrote, in this entry: an update of the entry keeps the
// installed ones, so scripts/uninstall still finds and removes the whole installation.
inline constexpr std::string_view kInstallRecordsEntry = "share/tarnwick";
inline constexpr const char* kInstallRecords[] = {"install_manifest.txt", "install_folders.txt",
                                                  "prefix_folders.txt", "user_files.txt", "user_folders.txt"};
// The polkit action an administrator authorises an update with, when the installation is not the
// requesting user's own (resources/polkit). The app obtains it for its own process; the helper
// checks it for the peer without asking.
inline constexpr std::string_view kUpdatePolkitAction = "com.tarnwick.helper.update";
// Started as the requesting user after an update.
inline constexpr std::string_view kAppExecutableRelativePath = "bin/Tarnwick";

} // namespace tarnwick::helperproto
