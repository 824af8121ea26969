#pragma once
// Which core the helper starts, and with what: the trusted-core rule (a root-owned core that only
// root can change, or the user's own core inside the user's data folder), checked on the open
// file that is then run, and the shape of the core's command line and log path.

#include "helper/UserContext.h"

#include <string>
#include <vector>

namespace tarnwick::helper {

// An opened core executable that passed the rule; owns the descriptor that will be run.
class TrustedExecutable {
public:
    TrustedExecutable() = default;
    TrustedExecutable(int fd, std::string realPath, std::string reason);
    ~TrustedExecutable();
    TrustedExecutable(TrustedExecutable&& other) noexcept;
    TrustedExecutable& operator=(TrustedExecutable&& other) noexcept;
    TrustedExecutable(const TrustedExecutable&) = delete;
    TrustedExecutable& operator=(const TrustedExecutable&) = delete;

    int fd() const { return fd_; }
    const std::string& realPath() const { return realPath_; }
    const std::string& reason() const { return reason_; } // for "Executable verified: "

private:
    int fd_ = -1;
    std::string realPath_;
    std::string reason_;
};

// Opens `path` and applies the rule to the open file. SecurityError with the reason
// ("Path not allowed: <path>", "User kernel not executable", ...) when refused.
TrustedExecutable openTrustedExecutable(const std::string& path, const UserContext& user);

// SecurityError unless `arguments` are pairs of "-d", "-ext-ctl-unix", "-f" (each at most once)
// with clean absolute paths inside the user's data or runtime folders.
void checkCoreArguments(const std::vector<std::string>& arguments, const UserContext& user);

// SecurityError unless `logFile` is a clean absolute path inside the user's data folder.
void checkLogPath(const std::string& logFile, const UserContext& user);

// SecurityError unless `workDirectory` is a clean absolute path.
void checkWorkDirectory(const std::string& workDirectory);

} // namespace tarnwick::helper
