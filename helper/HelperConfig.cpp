/*
 * Collects the helper's settings from environment variables, with a default for those that are
 * unset, and builds file and tool paths from them. fromEnvironment fills a HelperConfig once; the
 * path methods then join folder and name at each call, without checking that the result exists.
 */
#include "helper/HelperConfig.h"

#include "common/helperproto/HelperPaths.h"
#include "common/helperproto/HelperProtocol.h"

#include <cstdlib>

#ifndef TARNWICK_HELPER_DEFAULT_PREFIX
// Applies when the build defines no prefix; the environment can still override it at run time.
#define TARNWICK_HELPER_DEFAULT_PREFIX "/usr/local"
#endif

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

namespace {

std::string fromEnv(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset, so it cannot blank out a default path.
    if (value && *value)
        return value;
    return std::string(fallback);
}

} // namespace

std::string HelperConfig::savedDnsPath() const {
    return stateDir + "/" + std::string(proto::kSavedDnsFileName);
}

std::string HelperConfig::updateRecordPath() const {
    return stateDir + "/update_commit.json";
}

std::string HelperConfig::logPath() const {
    return logDir + "/" + std::string(proto::kLogFileName);
}

std::string HelperConfig::oldLogPath() const {
    return logDir + "/" + std::string(proto::kOldLogFileName);
}

std::string HelperConfig::toolPath(std::string_view name) const {
    // A fixed folder is used and PATH is not searched: with toolsDir empty, "resolvectl" becomes
    // "/usr/bin/resolvectl".
    return (toolsDir.empty() ? std::string("/usr/bin") : toolsDir) + "/" + std::string(name);
}

HelperConfig HelperConfig::fromEnvironment() {
    HelperConfig config;
    config.socketPath = fromEnv(proto::env::kSocket, proto::kSocketPath);
    config.stateDir = fromEnv(proto::env::kStateDir, proto::kStateDir);
    config.logDir = fromEnv(proto::env::kLogDir, proto::kLogDir);
    config.usersFile = fromEnv(proto::env::kUsersFile, proto::kUsersFilePath);
    config.toolsDir = fromEnv(proto::env::kToolsDir, "");
    config.sysfsNetDir = fromEnv(proto::env::kSysfsNetDir, "/sys/class/net");
    config.installPrefix = fromEnv(proto::env::kInstallPrefix, TARNWICK_HELPER_DEFAULT_PREFIX);
    config.userDataDirOverride = fromEnv(proto::env::kUserDataDir, "");
    config.userRuntimeDirOverride = fromEnv(proto::env::kUserRuntimeDir, "");
    config.updatePauseFifo = fromEnv(proto::env::kUpdatePauseFifo, "");
    const auto milliseconds = [](const std::string& text, std::chrono::milliseconds& into) {
        // Six digits give at most 999999, which fits an int, so stoi cannot throw. "250" sets 250
        // ms, while "-5", "1s" or an empty text leave the value that config already holds.
        if (!text.empty() && text.size() <= 6 && text.find_first_not_of("0123456789") == std::string::npos)
            into = std::chrono::milliseconds(std::stoi(text));
    };
    milliseconds(fromEnv(proto::env::kRelaunchDelayMs, ""), config.relaunchDelay);
    milliseconds(fromEnv(proto::env::kRelaunchPatienceMs, ""), config.relaunchPatience);
    return config;
}

} // namespace tarnwick::helper
