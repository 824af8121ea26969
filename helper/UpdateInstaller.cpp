#include "helper/UpdateInstaller.h"

#include "common/helperproto/HelperPaths.h"
#include "common/helperproto/HelperProtocol.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/ProcessRunner.h"
#include "helper/Replies.h"
#include "helper/TreeCopy.h"
#include "helper/ValueChecks.h"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <sys/stat.h>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

UpdateInstaller::UpdateInstaller(const HelperConfig& config, HelperLog& log, RelaunchScheduler& relaunch)
    : config_(config)
    , log_(log)
    , relaunch_(relaunch) {}

void UpdateInstaller::checkTarget(const std::string& targetPath) const {
    const std::string refusal = "Target not allowed: " + targetPath;
    if (!isCleanAbsolutePath(targetPath))
        throw SecurityError(refusal);
    const std::string prefix = lexicallyNormal(config_.installPrefix);
    const std::string target = lexicallyNormal(targetPath);
    for (const std::string_view entry : proto::kUpdatableEntries) {
        const std::string expected = lexicallyNormal(prefix + "/" + std::string(entry));
        if (target != expected)
            continue;
        // Nothing there to replace: the missing target is reported as such further on.
        if (!pathExists(parentPath(target)))
            return;
        // The folder holding the entry must really be the prefix's, not a link elsewhere.
        const auto realPrefix = realPath(prefix);
        const auto realParent = realPath(parentPath(target));
        const std::string entryParent = parentPath(std::string(entry));
        if (realPrefix && realParent && *realParent == lexicallyNormal(*realPrefix + "/" + entryParent))
            return;
        throw SecurityError(refusal);
    }
    throw SecurityError(refusal);
}

namespace {

// Field 22 of /proc/<pid>/stat: the process's start time, which polkit names a process by too.
std::optional<std::string> processStartTime(pid_t pid) {
    std::string stat;
    try {
        stat = readFileBounded("/proc/" + std::to_string(pid) + "/stat", 4096, true);
    } catch (const FileError&) {
        return std::nullopt;
    }
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // After ") " come the fields from the third on: state is field 3, start time field 22.
    std::size_t at = close + 2;
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at);
        if (at == std::string::npos)
            return std::nullopt;
        ++at;
    }
    const auto end = stat.find(' ', at);
    const std::string value = stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return value;
}

} // namespace

bool UpdateInstaller::authorised(const std::string& target, const UserContext& user) {
    if (user.uid == 0)
        return true;
    // The user's own installation (say ~/.local) is theirs to change anyway.
    struct stat folder {};
    struct stat entry {};
    if (::lstat(parentPath(target).c_str(), &folder) == 0 && folder.st_uid == user.uid &&
        ::lstat(target.c_str(), &entry) == 0 && entry.st_uid == user.uid)
        return true;
    // Anyone else's, root's above all, is replaced only with an administrator's word, which the
    // app has asked for on behalf of the very process that sent this request.
    const auto startTime = processStartTime(user.pid);
    if (!startTime) {
        log_.error("Update refused: the requesting process " + std::to_string(user.pid) + " is gone");
        return false;
    }
    const std::string subject = std::to_string(user.pid) + "," + *startTime + "," + std::to_string(user.uid);
    const CommandResult check = runCommand(
        config_.toolPath("pkcheck"),
        {"--action-id", std::string(proto::kUpdatePolkitAction), "--process", subject}, CommandOptions{});
    if (!check.success) {
        log_.error("Update refused: not authorised by an administrator (" +
                   std::string(proto::kUpdatePolkitAction) + " for process " + subject + ")" +
                   (check.output.empty() ? "" : ": " + check.output));
        return false;
    }
    log_.info("Update authorised by an administrator (" + std::string(proto::kUpdatePolkitAction) + ")");
    return true;
}

JsonValue UpdateInstaller::installUpdate(const JsonValue& params, const UserContext& user) {
    const auto sourcePath = params.stringMember(proto::key::kSourcePath);
    const auto targetPath = params.stringMember(proto::key::kTargetPath);
    if (!sourcePath || !targetPath)
        return errorReply(proto::text::kMissingRequired);

    log_.info("Installing update");

    try {
        checkTarget(*targetPath);
    } catch (const SecurityError& e) {
        log_.error("Update refused: " + e.description());
        return errorReply(std::string(proto::text::kSecurityPrefix) + e.description());
    }
    const std::string target = lexicallyNormal(*targetPath);

    struct stat sourceStat {};
    if (::lstat(sourcePath->c_str(), &sourceStat) != 0) {
        log_.error(std::string(proto::text::kSourceNotFound) + ": " + *sourcePath);
        return errorReply(proto::text::kSourceNotFound);
    }
    if (sourceStat.st_uid != user.uid) {
        log_.error("Update refused: source not owned by uid " + std::to_string(user.uid));
        return errorReply(std::string(proto::text::kSecurityPrefix) +
                          "Source not owned by the requesting user");
    }

    if (!authorised(target, user)) {
        return errorReply(std::string(proto::text::kSecurityPrefix) +
                          "Updating an installation for all users needs an administrator's authorisation");
    }

    const std::string backup = target + ".backup";
    const std::string staging = target + ".updating";
    try {
        removeTree(backup); // left from an interrupted installation
        removeTree(staging);
    } catch (const FileError& e) {
        log_.warn("Failed to remove leftovers: " + e.description());
    }

    struct stat targetStat {};
    if (::lstat(target.c_str(), &targetStat) != 0) {
        const std::string cause = errnoText(errno);
        log_.error(std::string(proto::text::kBackupFailedPrefix) + cause);
        return errorReply(std::string(proto::text::kBackupFailedPrefix) + cause);
    }

    // The new copy is made beside the target and renamed into place, so a failure half-way
    // never leaves a broken application behind.
    try {
        copyTreeOwnedBy(*sourcePath, staging, user.uid, 0755);
    } catch (const HelperError& e) {
        log_.error(std::string(proto::text::kCopyFailedPrefix) + e.description());
        try {
            removeTree(staging);
        } catch (const FileError&) {
        }
        const bool security = dynamic_cast<const SecurityError*>(&e) != nullptr;
        return errorReply(
            std::string(security ? proto::text::kSecurityPrefix : proto::text::kCopyFailedPrefix) +
            e.description());
    }

    if (::rename(target.c_str(), backup.c_str()) != 0) {
        const std::string cause = errnoText(errno);
        log_.error(std::string(proto::text::kBackupFailedPrefix) + cause);
        try {
            removeTree(staging);
        } catch (const FileError&) {
        }
        return errorReply(std::string(proto::text::kBackupFailedPrefix) + cause);
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        const std::string cause = errnoText(errno);
        log_.error("Copy failed, restoring backup");
        if (::rename(backup.c_str(), target.c_str()) != 0)
            log_.error("Failed to restore backup: " + errnoText(errno));
        try {
            removeTree(staging);
        } catch (const FileError&) {
        }
        return errorReply(std::string(proto::text::kCopyFailedPrefix) + cause);
    }
    try {
        removeTree(backup);
    } catch (const FileError& e) {
        log_.warn("Failed to remove backup: " + e.description());
    }

    SpawnRequest relaunch;
    relaunch.executable =
        lexicallyNormal(config_.installPrefix + "/" + std::string(proto::kAppExecutableRelativePath));
    relaunch.environment = user.environment();
    if (user.uid != 0)
        relaunch.runAs = user.runAs();
    relaunch.newSession = true;
    relaunch.detach = true;
    relaunch_.schedule(std::move(relaunch));

    log_.info("Update complete");
    return successReply(proto::text::kUpdateSuccessful);
}

} // namespace tarnwick::helper
