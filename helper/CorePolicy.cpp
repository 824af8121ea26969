/*
 * Decides which core executable may be started and which arguments, log path and work directory
 * may go with it, throwing SecurityError on refusal. openTrustedExecutable picks one of two rule
 * sets by the suffix of the path, opens the file as the requesting user and judges the open
 * descriptor instead of the name. On success that descriptor passes to a TrustedExecutable, which
 * closes it; on refusal it is closed before the throw. The folder tests for arguments and log
 * paths compare paths as text.
 */
#include "helper/CorePolicy.h"

#include "common/helperproto/HelperPaths.h"
#include "common/helperproto/HelperProtocol.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/UserFileOpen.h"
#include "helper/ValueChecks.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

TrustedExecutable::TrustedExecutable(int fd, std::string realPath, std::string reason)
    : fd_(fd)
    , realPath_(std::move(realPath))
    , reason_(std::move(reason)) {}

TrustedExecutable::~TrustedExecutable() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
TrustedExecutable::TrustedExecutable(TrustedExecutable&& other) noexcept
    : fd_(std::exchange(other.fd_, -1))
    , realPath_(std::move(other.realPath_))
    , reason_(std::move(other.reason_)) {}

TrustedExecutable& TrustedExecutable::operator=(TrustedExecutable&& other) noexcept {
    // Without this test a self-move would close the descriptor and then go on holding its stale
    // number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        realPath_ = std::move(other.realPath_);
        reason_ = std::move(other.reason_);
    }
    return *this;
}

namespace {

// Plain data that does not close fd: it must end up in refuse or in a TrustedExecutable.
struct Opened {
    int fd;
    struct stat st;
    std::string realPath;
};

// Opens the file once, as the user (who must be able to run it anyway), so the answer never tells
// about files only root can see; everything below is judged on this descriptor, which is what runs.
Opened openForCheck(const std::string& path, const UserContext& user, const std::string& refusal) {
    const UserFileOpen file = openAsUser(path, O_RDONLY, 0, user.runAs());
    if (file.notRegular)
        throw SecurityError(refusal + "not a regular file");
    if (file.fd < 0)
        throw SecurityError(refusal + (file.timedOut ? std::string("timed out") : errnoText(file.error)));
    const int fd = file.fd;
    Opened opened{fd, {}, {}};
    const auto real = pathOfDescriptor(fd);
    if (::fstat(fd, &opened.st) != 0 || !real) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw SecurityError(refusal + errnoText(error));
    }
    opened.realPath = *real;
    return opened;
}

// Until a TrustedExecutable is built nothing owns the descriptor, so a plain throw after the open
// would leak it.
[[noreturn]] void refuse(int fd, const std::string& reason) {
    ::close(fd);
    throw SecurityError(reason);
}

} // namespace

TrustedExecutable openTrustedExecutable(const std::string& path, const UserContext& user) {
    // A path with neither suffix is refused here, before any file is opened.
    const bool userCore = path.ends_with(proto::kUserCoreSuffix);
    if (!userCore && !path.ends_with(proto::kBundledCoreSuffix))
        throw SecurityError(std::string(proto::text::kPathNotAllowedPrefix) + path);

    if (userCore) {
        const std::string notExecutable = "User kernel not executable";
        const UserFileOpen file = openAsUser(path, O_RDONLY, 0, user.runAs());
        if (file.fd < 0)
            throw SecurityError(notExecutable);
        const int fd = file.fd;
        struct stat st {};
        const auto real = pathOfDescriptor(fd);
        if (::fstat(fd, &st) != 0 || !real)
            refuse(fd, notExecutable);
        // The data folder may itself be reached through links; compare real paths.
        const std::string dataDir = realPath(user.dataDir).value_or(user.dataDir);
        // Exact equality on resolved paths: a link with the right suffix that leads to another
        // file fails here. If the data folder /home/u/d is a link to /mnt/d, the expected path
        // starts with /mnt/d/. When the folder cannot be resolved, its path is used as given.
        if (*real != dataDir + "/" + std::string(proto::kUserCoreRelativePath))
            refuse(fd, "User kernel outside the data folder: " + *real);
        // One execute bit of the three is enough: mode 0700 passes, 0644 does not.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
            refuse(fd, notExecutable);
        if (st.st_uid != user.uid && st.st_uid != 0)
            refuse(fd, "User kernel not owned by the user or root");
        return TrustedExecutable(fd, *real, "User-provided kernel (no signature required)");
    }

    const std::string refusal = "Path matched but kernel not trusted: ";
    Opened opened = openForCheck(path, user, refusal);
    // The first suffix test saw the name as given; this one sees where it leads, so a link with
    // the right suffix that points to /bin/sh is refused.
    if (!opened.realPath.ends_with(proto::kBundledCoreSuffix))
        refuse(opened.fd, refusal + "resolves to " + opened.realPath);
    if (!S_ISREG(opened.st.st_mode))
        refuse(opened.fd, refusal + "not a regular file");
    if (opened.st.st_uid != 0)
        refuse(opened.fd, refusal + "not owned by root");
    // Together with root ownership this keeps other accounts from writing to the file through its
    // mode bits: 0755 passes, 0775 fails on S_IWGRP.
    if ((opened.st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refuse(opened.fd, refusal + "writable by others than root");
    if ((opened.st.st_mode & 0111) == 0)
        refuse(opened.fd, refusal + "not executable");
    return TrustedExecutable(opened.fd, opened.realPath, "Trusted kernel (owned by root)");
}

namespace {

bool insideUserFolders(const std::string& path, const UserContext& user) {
    if (isSameOrInside(path, user.dataDir))
        return true;
    // An empty runtime folder is skipped, as it names no folder to compare with. The socket folder
    // below is still derived from it and the uid.
    if (!user.runtimeDir.empty() && isSameOrInside(path, user.runtimeDir))
        return true;
    return isSameOrInside(path, proto::coreSocketFolder(user.runtimeDir, user.uid));
}

} // namespace

void checkCoreArguments(const std::vector<std::string>& arguments, const UserContext& user) {
    const std::string_view flags[] = {proto::coreflag::kWorkDir, proto::coreflag::kControlSocket,
                                      proto::coreflag::kConfigFile};
    std::vector<std::string> seen;
    // Walks the list as flag and value pairs, so an empty list passes. With "-d", "/x", "-d", "/y"
    // the repeat is refused at i = 2, before its value is looked at.
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        const std::string& flag = arguments[i];
        if (std::find(std::begin(flags), std::end(flags), flag) == std::end(flags))
            throw SecurityError("Argument not allowed: " + flag);
        if (std::find(seen.begin(), seen.end(), flag) != seen.end())
            throw SecurityError("Argument repeated: " + flag);
        seen.push_back(flag);
        // Catches an odd count before the value is read: with three entries, i = 2 would need
        // index 3.
        if (i + 1 >= arguments.size())
            throw SecurityError("Argument without a path: " + flag);
        const std::string& value = arguments[i + 1];
        if (!isCleanAbsolutePath(value) || !insideUserFolders(value, user))
            throw SecurityError("Argument path not allowed: " + value);
    }
}

void checkLogPath(const std::string& logFile, const UserContext& user) {
    // Strictly inside, so the data folder itself is refused as a log file.
    if (!isCleanAbsolutePath(logFile) || !isStrictlyInside(logFile, user.dataDir))
        throw SecurityError("Log path not allowed: " + logFile);
}

void checkWorkDirectory(const std::string& workDirectory) {
    if (!isCleanAbsolutePath(workDirectory))
        throw SecurityError("Work directory not allowed: " + workDirectory);
}

} // namespace tarnwick::helper
