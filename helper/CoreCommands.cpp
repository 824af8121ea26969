/*
 * Starts and stops core processes for users from a helper that can act as root, and keeps a map
 * from each started PID to the uid it runs as. A start passes its checks first, then clears the
 * old socket, opens the log as the user and spawns the core. A stop is accepted only for a PID in
 * that map, so a start has to come first. Entries leave the map once the child has been collected,
 * which ties each PID in it to a child of this process.
 */
#include "helper/CoreCommands.h"

#include "common/helperproto/HelperPaths.h"
#include "common/helperproto/HelperProtocol.h"
#include "helper/CorePolicy.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/ProcessRunner.h"
#include "helper/Replies.h"
#include "helper/UserFileOpen.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

CoreCommands::CoreCommands(HelperLog& log)
    : log_(log) {}

// Asks about each recorded child without blocking. ECHILD means there is no such child left to
// collect, so that entry goes as well; a child still running returns 0 and stays. erase() hands
// back the next iterator, which keeps the loop valid.
void CoreCommands::reapExited() {
    for (auto it = started_.begin(); it != started_.end();) {
        int status = 0;
        const pid_t reaped = ::waitpid(it->first, &status, WNOHANG);
        if (reaped == it->first || (reaped < 0 && errno == ECHILD))
            it = started_.erase(it);
        else
            ++it;
    }
}

void CoreCommands::removeLeftoverSocket(const UserContext& user) {
    // Works inside the user's own folder only and never follows a link, so a request cannot
    // point the root helper at another file.
    const std::string folder = proto::coreSocketFolder(user.runtimeDir, user.uid);
    const std::string socketPath = user.coreSocketPath();
    // The folder is held open and the checks and the removal go through this descriptor, so
    // swapping the folder's path midway cannot redirect them.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        // A missing folder just means there is no old socket, so it is not logged.
        if (errno != ENOENT)
            log_.warn("Failed to cleanup socket: " + folder + ": " + errnoText(errno));
        return;
    }
    struct stat folderStat {};
    struct stat socketStat {};
    const std::string name(paths::kCoreSocketName);
    // The owner is read from the open descriptor, not from the path, so it describes the very
    // folder the later calls act in.
    if (::fstat(dirFd, &folderStat) != 0 || folderStat.st_uid != user.uid) {
        log_.warn("Failed to cleanup socket: " + folder + " does not belong to the user");
    } else if (::fstatat(dirFd, name.c_str(), &socketStat, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            log_.warn("Failed to cleanup socket: " + errnoText(errno));
    } else if (!S_ISSOCK(socketStat.st_mode)) {
        log_.warn("Failed to cleanup socket: " + socketPath + " is not a socket");
    } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
        log_.warn("Failed to cleanup socket: " + errnoText(errno));
    } else {
        log_.info("Cleaned up old socket: " + socketPath);
    }
    ::close(dirFd);
}

// Each refusal becomes an error reply, not an exception, and the checks come before anything is
// changed or spawned.
JsonValue CoreCommands::startKernel(const JsonValue& params, const UserContext& user) {
    const auto executablePath = params.stringMember(proto::key::kExecutablePath);
    const auto arguments = params.stringArrayMember(proto::key::kArguments);
    const auto workDirectory = params.stringMember(proto::key::kWorkDirectory);
    const auto logFile = params.stringMember(proto::key::kLogFile);
    if (!executablePath || !arguments || !workDirectory || !logFile)
        return errorReply(proto::text::kMissingRequired);

    log_.info("Start kernel: " + *executablePath);

    // Declared outside the try block because its descriptor is still needed at the spawn further
    // down.
    TrustedExecutable executable;
    try {
        executable = openTrustedExecutable(*executablePath, user);
    } catch (const SecurityError& e) {
        log_.error("Executable rejected: " + e.description());
        return errorReply(std::string(proto::text::kSecurityPrefix) + e.description());
    }
    log_.info("Executable verified: " + executable.reason());

    try {
        if (user.uid == 0)
            throw SecurityError("Kernel must not run as root");
        checkCoreArguments(*arguments, user);
        checkWorkDirectory(*workDirectory);
        checkLogPath(*logFile, user);
    } catch (const SecurityError& e) {
        log_.error("Kernel start refused: " + e.description());
        return errorReply(std::string(proto::text::kSecurityPrefix) + e.description());
    }

    // Runs only after the checks, so a refused request leaves the existing socket in place.
    removeLeftoverSocket(user);

    // Opened as the user, never waiting: a FIFO or device there would hold every request.
    const UserFileOpen output = openAsUser(*logFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644,
                                           user.runAs(), foldersLeadingTo(*logFile));
    if (output.notRegular) {
        log_.error("Kernel start refused: log file is not a regular file: " + *logFile);
        return errorReply(std::string(proto::text::kSecurityPrefix) +
                          "Log file is not a regular file: " + *logFile);
    }
    if (output.timedOut) {
        log_.error(std::string(proto::text::kFailedToStartPrefix) + "timed out opening the log file");
        return errorReply(std::string(proto::text::kFailedToStartPrefix) + "timed out opening the log file");
    }
    // Other open failures do not stop the start; only the log output is redirected.
    if (output.fd < 0)
        log_.warn("Failed to open the kernel log " + *logFile + ": " + errnoText(output.error));

    SpawnRequest request;
    request.executable = *executablePath;
    request.executableFd = executable.fd();
    request.arguments = *arguments;
    request.environment = user.environment();
    request.runAs = user.runAs();
    // The core runs as an ordinary user, so it is handed just these rights: configuring the
    // network, binding ports below 1024 and using raw sockets.
    request.ambientCapabilities = {CAP_NET_ADMIN, CAP_NET_BIND_SERVICE, CAP_NET_RAW};
    request.workDirectory = *workDirectory;
    // When the log cannot be opened, the core writes to the helper's own output.
    request.outputFd = output.fd >= 0 ? output.fd : STDOUT_FILENO;
    request.newSession = true;

    pid_t pid = 0;
    try {
        pid = spawnProcess(request);
    } catch (const ProcessError& e) {
        // Closes this process's copy on failure and on success. The test is on output.fd, not
        // request.outputFd, which may be the helper's own standard output.
        if (output.fd >= 0)
            ::close(output.fd);
        log_.error(std::string(proto::text::kFailedToStartPrefix) + e.description());
        return errorReply(std::string(proto::text::kFailedToStartPrefix) + e.description());
    }
    if (output.fd >= 0)
        ::close(output.fd);
    // This entry is what later allows a stop, and only for this uid or root.
    started_[pid] = user.uid;
    log_.info("Kernel started PID: " + std::to_string(pid));
    JsonValue reply = successReply(proto::text::kCoreStarted);
    reply.set(proto::key::kPid, static_cast<std::int64_t>(pid));
    return reply;
}

namespace {

// Waits up to `ms` for the child to end and collects it; true when it has ended.
bool waitForExit(pid_t pid, int pidFd, int ms) {
    // A pidfd becomes readable when its process ends, so poll wakes at once instead of at the next
    // tick. The waitpid afterwards collects the child, and after a timeout it returns 0, giving
    // false.
    if (pidFd >= 0) {
        pollfd pfd{pidFd, POLLIN, 0};
        while (::poll(&pfd, 1, ms) < 0 && errno == EINTR) {
        }
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid;
    }
    // Without a pidfd the child is checked every 10 ms: 200 ms allows 20 checks, 50 ms allows 5.
    for (int waited = 0; waited < ms; waited += 10) {
        ::usleep(10 * 1000);
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return true;
    }
    return false;
}

} // namespace

// Sends SIGTERM, waits up to 200 ms, then sends SIGKILL and waits up to 50 ms more.
JsonValue CoreCommands::stopKernel(const JsonValue& params, uid_t requester) {
    const auto pidValue = params.integerMember(proto::key::kPid);
    // Checked before narrowing to pid_t: 4294967297 would otherwise turn into 1.
    if (!pidValue || *pidValue < INT32_MIN || *pidValue > INT32_MAX)
        return errorReply(proto::text::kMissingPid);
    const auto pid = static_cast<pid_t>(*pidValue);
    log_.info("Stop kernel PID: " + std::to_string(pid));

    // Must come before the lookup. Ended cores drop out here, and a child not yet collected keeps
    // its PID, so a PID found next cannot belong to an unrelated process.
    reapExited();
    const auto entry = started_.find(pid);
    if (pid <= 1 || entry == started_.end() || (requester != 0 && entry->second != requester)) {
        // Only cores this helper started, and only for the user they run as (or root).
        log_.error("Stop refused: process " + std::to_string(pid) +
                   " was not started by the helper for this user");
        return errorReply(std::string(proto::text::kSecurityPrefix) +
                          "Process not started by the helper: " + std::to_string(pid));
    }

    // Where the kernel lacks this call the result is -1, and waitForExit falls back to its timed
    // checks.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (::kill(pid, SIGTERM) != 0) {
        if (pidFd >= 0)
            ::close(pidFd);
        log_.error(std::string(proto::text::kFailedToStop));
        return errorReply(proto::text::kFailedToStop);
    }
    if (waitForExit(pid, pidFd, 200)) {
        started_.erase(pid);
        if (pidFd >= 0)
            ::close(pidFd);
        return successReply(proto::text::kCoreStopped);
    }
    log_.warn("Kernel not stopped, sending SIGKILL");
    ::kill(pid, SIGKILL);
    // If the child is not collected in time its entry stays, and a later reapExited picks it up.
    if (waitForExit(pid, pidFd, 50))
        started_.erase(pid);
    if (pidFd >= 0)
        ::close(pidFd);
    return successReply(proto::text::kCoreForceStopped);
}

} // namespace tarnwick::helper
