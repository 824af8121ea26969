#include "helper/UpdateInstaller.h"

#include "common/helperproto/HelperPaths.h"
#include "common/helperproto/HelperProtocol.h"
#include "common/treedigest/TreeDigest.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/ProcessRunner.h"
#include "helper/Replies.h"
#include "helper/RequestDeadline.h"
#include "helper/TreeCopy.h"
#include "helper/ValueChecks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

namespace {

// Beside the entry: the old copy while it is moved aside, the new one while it is made.
constexpr const char* kBackupSuffix = ".backup";
constexpr const char* kStagingSuffix = ".updating";

} // namespace

UpdateInstaller::UpdateInstaller(const HelperConfig& config, HelperLog& log, RelaunchScheduler& relaunch)
    : config_(config)
    , log_(log)
    , relaunch_(relaunch) {}

std::string_view UpdateInstaller::checkTarget(const std::string& targetPath) const {
    const std::string refusal = "Target not allowed: " + targetPath;
    if (!isCleanAbsolutePath(targetPath))
        throw SecurityError(refusal);
    const std::string prefix = lexicallyNormal(config_.installPrefix);
    const std::string target = lexicallyNormal(targetPath);
    for (const std::string_view entry : proto::kUpdatableEntries) {
        if (target == lexicallyNormal(prefix + "/" + std::string(entry)))
            return entry;
    }
    throw SecurityError(refusal);
}

UniqueFd UpdateInstaller::openEntryFolder(std::string_view entry, const std::string& target) const {
    // The prefix itself may be reached through links (the build chose it); below it, nothing is.
    UniqueFd folder(::open(config_.installPrefix.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        throw FileError(errnoText(errno));
    const std::string parent = parentPath(std::string(entry));
    std::size_t at = 0;
    while (at < parent.size()) {
        const std::size_t slash = parent.find('/', at);
        const std::string part =
            parent.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        at = slash == std::string::npos ? parent.size() : slash + 1;
        UniqueFd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (errno == ELOOP || errno == ENOTDIR)
                throw SecurityError("Target not allowed: " + target);
            throw FileError(errnoText(errno));
        }
        folder = std::move(next);
    }
    return folder;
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

void UpdateInstaller::keepInstallRecords(int folder, const std::string& name, const std::string& staging,
                                         const std::string& shown) {
    const UniqueFd installed(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd copy(::openat(folder, staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!installed.valid() || !copy.valid())
        return;
    for (const char* record : proto::kInstallRecords) {
        struct stat st {};
        if (::fstatat(installed.get(), record, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A link, not a move: until the swap the installed entry keeps its own.
        if (::unlinkat(copy.get(), record, 0) != 0 && errno != ENOENT)
            throw FileError(shown + "/" + record + ": " + errnoText(errno));
        if (::linkat(installed.get(), record, copy.get(), record, 0) != 0)
            throw FileError(shown + "/" + record + ": " + errnoText(errno));
    }
}

bool UpdateInstaller::authorised(int folder, const std::string& name, const UserContext& user) {
    if (user.uid == 0)
        return true;
    // The user's own installation (say ~/.local) is theirs to change anyway. Judged on the folder
    // that is then worked in, not on a path that may lead elsewhere by then.
    struct stat folderStat {};
    struct stat entryStat {};
    if (::fstat(folder, &folderStat) == 0 && folderStat.st_uid == user.uid &&
        (::fstatat(folder, name.c_str(), &entryStat, AT_SYMLINK_NOFOLLOW) == 0 ||
         ::fstatat(folder, (name + kBackupSuffix).c_str(), &entryStat, AT_SYMLINK_NOFOLLOW) == 0) &&
        entryStat.st_uid == user.uid)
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

std::string UpdateInstaller::restoreBackup(int folder, const std::string& name, const std::string& shown) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
        return {};
    const std::string backup = name + kBackupSuffix;
    if (::fstatat(folder, backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    // Left by an update stopped between its two moves: the old copy is the only one that works.
    if (::renameat(folder, backup.c_str(), folder, name.c_str()) != 0) {
        const std::string cause = errnoText(errno);
        log_.error("Failed to put back " + shown + " from " + shown + kBackupSuffix + ": " + cause);
        return cause;
    }
    ::fsync(folder);
    log_.warn("Put back " + shown + " from " + shown + kBackupSuffix + ", left by an interrupted update");
    return {};
}

void UpdateInstaller::restoreInterruptedUpdates() {
    // An update recorded as whole is the installation now: the copies it kept are only dropped.
    std::vector<std::string> whole;
    if (const std::optional<Record> record = readRecord()) {
        log_.warn("Update " + record->id +
                  " was whole when the helper stopped; removing the old copies it kept");
        dropKeptCopies(*record);
        whole = record->entries;
    }
    const std::string prefix = lexicallyNormal(config_.installPrefix);
    for (const std::string_view entry : proto::kUpdatableEntries) {
        if (std::find(whole.begin(), whole.end(), entry) != whole.end())
            continue;
        const std::string shown = lexicallyNormal(prefix + "/" + std::string(entry));
        const std::string name = fileName(std::string(entry));
        try {
            const UniqueFd folder = openEntryFolder(entry, shown);
            const int dir = folder.get();
            struct stat backup {};
            struct stat installed {};
            if (::fstatat(dir, (name + kBackupSuffix).c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (::fstatat(dir, name.c_str(), &installed, AT_SYMLINK_NOFOLLOW) != 0) {
                restoreBackup(dir, name, shown);
                continue;
            }
            // An update drops its kept copies once its last entry is in: one still beside its
            // entry is of an update that never finished, and the old copy is the one that
            // matches the rest of the installation. Only a copy the helper could have made.
            if (!S_ISDIR(backup.st_mode) && !S_ISREG(backup.st_mode)) {
                log_.warn("Left " + shown + kBackupSuffix + " alone: it is not a copy the helper kept");
                continue;
            }
            if (const std::string cause = putBackEntry(dir, name, shown); !cause.empty()) {
                log_.error("Failed to put back " + shown + " from " + shown + kBackupSuffix + ": " + cause);
                continue;
            }
            log_.warn("Put back " + shown + " from " + shown + kBackupSuffix +
                      ", left by an update that never finished");
        } catch (const HelperError& e) {
            // No such folder, or one that is a link: nothing of ours to put back, and no user
            // waits on the helper's start.
            log_.info("No interrupted update checked in " + shown + ": " + categorisedLogText(e));
        }
    }
}

void UpdateInstaller::pauseForTests(std::string_view point) const {
    if (config_.updatePauseFifo.empty())
        return;
    const std::string path =
        point.empty() ? config_.updatePauseFifo : config_.updatePauseFifo + "-" + std::string(point);
    // Opening without waiting counts as the FIFO's reader, so the test's open for writing
    // returns once the update is here.
    const UniqueFd fifo(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fifo.valid() || ::fstat(fifo.get(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    using Clock = std::chrono::steady_clock;
    const auto deadline = RequestDeadline::current().value_or(Clock::now() + std::chrono::seconds(5));
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return;
        pollfd pfd{fifo.get(), POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready > 0 && (pfd.revents & POLLIN)) {
            char byte = 0;
            (void)!::read(fifo.get(), &byte, 1);
        }
        return;
    }
}

namespace {

bool isUpdateId(const std::string& id) {
    return !id.empty() && id.size() <= proto::kMaxUpdateIdLength &&
           id.find_first_not_of(proto::kUpdateIdChars) == std::string::npos;
}

JsonValue stringArray(const std::vector<std::string>& texts) {
    JsonValue::Array elements;
    for (const std::string& text : texts)
        elements.emplace_back(text);
    return JsonValue(elements);
}

} // namespace

JsonValue UpdateInstaller::installUpdate(const JsonValue& params, const UserContext& user) {
    const auto updateId = params.stringMember(proto::key::kUpdateId);
    if (updateId && !isUpdateId(*updateId)) {
        log_.error("Update refused: invalid update id");
        return errorReply(proto::text::kInvalidUpdateId);
    }
    // An update that never sent its last entry (its app ended half-way) is put back before
    // another one begins: the installation is either the old one or the new one.
    if (session_ && !(updateId && session_->id == *updateId && session_->uid == user.uid)) {
        log_.warn("Update " + session_->id + " ended before its last entry; putting back what it replaced");
        putBack(*session_);
        putBackUpdate_.emplace(session_->uid, session_->id);
        session_.reset();
    }
    if (updateId && putBackUpdate_ && *putBackUpdate_ == std::pair(user.uid, *updateId)) {
        log_.error("Update " + *updateId + " refused: it was put back before its last entry");
        return errorReply(proto::text::kUpdatePutBack);
    }
    // A whole update whose old copies could not all be moved away is finished first: until then
    // its record would take another update's kept copies for its own.
    if (!session_ && !finishRecordedUpdate()) {
        log_.error("Update refused: the old copies of an earlier update are still in place");
        return errorReply(std::string(proto::text::kBackupFailedPrefix) +
                          "the old copies of an earlier update could not be removed");
    }
    if (!updateId) {
        JsonValue reply = installEntry(params, user, false);
        if (reply.boolMember(proto::key::kSuccess) == true) {
            scheduleRelaunch(user);
            log_.info("Update complete");
        }
        return reply;
    }
    if (!session_)
        session_ = Session{user.uid, *updateId, user.pid, {}};
    JsonValue reply = installEntry(params, user, true);
    if (reply.boolMember(proto::key::kSuccess) != true)
        return endWithPutBack(std::move(reply));
    if (params.boolMember(proto::key::kLastEntry) != true)
        return successReply(proto::text::kEntryInstalled);
    pauseForTests("before-commit");
    try {
        writeRecord(*session_);
    } catch (const FileError& e) {
        // Without its commit point a stop while the kept copies go could mix two releases.
        log_.error("Update " + session_->id + " not recorded as whole: " + e.description());
        return endWithPutBack(errorReply(std::string(proto::text::kBackupFailedPrefix) + e.description()));
    }
    pauseForTests("after-commit");
    dropKeptCopies(Record{session_->id, session_->replaced});
    session_.reset();
    scheduleRelaunch(user);
    log_.info("Update complete");
    return successReply(proto::text::kUpdateSuccessful);
}

JsonValue UpdateInstaller::endWithPutBack(JsonValue reply) {
    const auto [putBackEntries, notPutBack] = putBack(*session_);
    putBackUpdate_.emplace(session_->uid, session_->id);
    session_.reset();
    reply.set(proto::key::kPutBack, stringArray(putBackEntries));
    if (!notPutBack.empty())
        reply.set(proto::key::kNotPutBack, stringArray(notPutBack));
    return reply;
}

std::optional<UpdateInstaller::Unfinished> UpdateInstaller::unfinishedUpdate() const {
    if (!session_)
        return std::nullopt;
    return Unfinished{session_->uid, session_->id, session_->requester};
}

void UpdateInstaller::putBackAbandoned(const Unfinished& update) {
    if (!session_ || unfinishedUpdate() != update)
        return;
    log_.warn("Update " + session_->id + ": the app that asked for it (pid " +
              std::to_string(update.requester) +
              ") ended before its last entry; putting back what it replaced");
    putBack(*session_);
    putBackUpdate_.emplace(session_->uid, session_->id);
    session_.reset();
}

void UpdateInstaller::writeRecord(const Session& session) {
    JsonValue::Array entries;
    for (const std::string& entry : session.replaced)
        entries.emplace_back(entry);
    JsonValue record = JsonValue::object();
    record.set(proto::key::kUpdateId, session.id);
    record.set("entries", JsonValue(entries));
    makeDirectories(config_.stateDir, 0755);
    // Written to a temporary file, synced, renamed and its folder synced: whole or absent.
    writeFileAtomic(config_.updateRecordPath(), toJson(record), 0644);
}

std::optional<UpdateInstaller::Record> UpdateInstaller::readRecord() {
    const std::string path = config_.updateRecordPath();
    if (!pathExists(path))
        return std::nullopt;
    Record record;
    std::string problem;
    try {
        const JsonValue document = parseJson(readFileBounded(path, 64 * 1024, true));
        const auto id = document.stringMember(proto::key::kUpdateId);
        const auto entries = document.stringArrayMember("entries");
        if (!id || !entries) {
            problem = "not a record of an update";
        } else {
            record.id = *id;
            for (const std::string& entry : *entries) {
                // Only the application's own entries, whatever the file says.
                if (std::find(std::begin(proto::kUpdatableEntries), std::end(proto::kUpdatableEntries),
                              entry) != std::end(proto::kUpdatableEntries))
                    record.entries.push_back(entry);
            }
        }
    } catch (const HelperError& e) {
        problem = e.description();
    }
    if (problem.empty())
        return record;
    log_.error("Ignored the record of a whole update " + path + " (" + problem +
               "): interrupted updates are put back");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        log_.error("Failed to remove " + path + ": " + errnoText(errno));
    return std::nullopt;
}

bool UpdateInstaller::finishRecordedUpdate() {
    const std::optional<Record> record = readRecord();
    if (!record)
        return true;
    log_.warn("Finishing update " + record->id + ": removing the old copies it kept");
    return dropKeptCopies(*record);
}

std::string UpdateInstaller::putBackEntry(int dir, const std::string& name, const std::string& shown) {
    const std::string backup = name + kBackupSuffix;
    const std::string staging = name + kStagingSuffix;
    std::string unused; // where the new copy is once the old one is back
    // The kept copy and the new one trade places in one step where the file system can.
    if (::renameat2(dir, backup.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
        unused = backup;
    } else if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errnoText(errno);
    } else {
        try {
            removeTreeAt(dir, staging, shown + kStagingSuffix);
        } catch (const FileError& e) {
            return e.description();
        }
        if (::renameat(dir, name.c_str(), dir, staging.c_str()) != 0)
            return errnoText(errno);
        if (::renameat(dir, backup.c_str(), dir, name.c_str()) != 0) {
            const std::string cause = errnoText(errno);
            (void)::renameat(dir, staging.c_str(), dir, name.c_str());
            return cause;
        }
        unused = staging;
    }
    ::fsync(dir);
    try {
        removeTreeAt(dir, unused, shown + (unused == backup ? kBackupSuffix : kStagingSuffix));
    } catch (const FileError& e) {
        // The old copy is back; the next update removes this one.
        log_.warn("Failed to remove the copy taken out of " + shown + ": " + categorisedLogText(e));
    }
    return {};
}

std::pair<std::vector<std::string>, std::vector<std::string>>
UpdateInstaller::putBack(const Session& session) {
    std::vector<std::string> done;
    std::vector<std::string> failed;
    const std::string prefix = lexicallyNormal(config_.installPrefix);
    for (auto it = session.replaced.rbegin(); it != session.replaced.rend(); ++it) {
        const std::string& entry = *it;
        const std::string shown = lexicallyNormal(prefix + "/" + entry);
        std::string cause;
        try {
            const UniqueFd folder = openEntryFolder(entry, shown);
            cause = putBackEntry(folder.get(), fileName(entry), shown);
        } catch (const HelperError& e) {
            cause = e.description();
        }
        if (cause.empty()) {
            log_.warn("Put back " + shown + " from the copy kept by update " + session.id);
            done.push_back(entry);
        } else {
            log_.error("Failed to put back " + shown + " from " + shown + kBackupSuffix + ": " + cause);
            failed.push_back(entry + ": " + cause);
        }
    }
    return {done, failed};
}

bool UpdateInstaller::dropKeptCopies(const Record& update) {
    const std::string prefix = lexicallyNormal(config_.installPrefix);
    // First every kept copy leaves its backup name, at once, then the record goes, then each copy
    // is removed: a stop during the slow removal must not leave backups that the next start takes
    // for an unfinished update. Until the record goes, a stop between the renames is finished at
    // the next start.
    std::vector<std::pair<std::string, std::string>> taken; // entry, name its old copy has now
    bool allMoved = true;
    for (const std::string& entry : update.entries) {
        const std::string shown = lexicallyNormal(prefix + "/" + entry);
        const std::string name = fileName(entry);
        try {
            const UniqueFd folder = openEntryFolder(entry, shown);
            // Left by a stop during an earlier drop: that old copy goes too.
            removeTreeAt(folder.get(), name + kStagingSuffix, shown + kStagingSuffix);
            if (::renameat(folder.get(), (name + kBackupSuffix).c_str(), folder.get(),
                           (name + kStagingSuffix).c_str()) == 0) {
                taken.emplace_back(entry, kStagingSuffix);
                if (taken.size() == 1)
                    pauseForTests("mid-drop");
            } else if (errno != ENOENT) {
                log_.error("Failed to move the old copy " + shown + kBackupSuffix +
                           " aside: " + errnoText(errno));
                allMoved = false;
            }
        } catch (const HelperError& e) {
            // No folder, no kept copy; one that cannot be looked at may still hold it.
            if (pathExists(shown + kBackupSuffix)) {
                log_.error("Failed to move the old copy " + shown + kBackupSuffix +
                           " aside: " + categorisedLogText(e));
                allMoved = false;
            }
        }
    }
    if (allMoved) {
        const std::string record = config_.updateRecordPath();
        if (::unlink(record.c_str()) != 0 && errno != ENOENT)
            log_.warn("Failed to remove " + record + ": " + errnoText(errno));
        const UniqueFd state(::open(config_.stateDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (state.valid())
            ::fsync(state.get());
    }
    for (const auto& [entry, suffix] : taken) {
        const std::string shown = lexicallyNormal(prefix + "/" + entry);
        try {
            const UniqueFd folder = openEntryFolder(entry, shown);
            removeTreeAt(folder.get(), fileName(entry) + suffix, shown + suffix);
        } catch (const HelperError& e) {
            // The new application is in place; the next update removes the old one.
            log_.warn("Failed to remove the old application: " + categorisedLogText(e));
        }
    }
    return allMoved;
}

void UpdateInstaller::scheduleRelaunch(const UserContext& user) {
    SpawnRequest relaunch;
    relaunch.executable =
        lexicallyNormal(config_.installPrefix + "/" + std::string(proto::kAppExecutableRelativePath));
    relaunch.environment = user.environment();
    if (user.uid != 0)
        relaunch.runAs = user.runAs();
    relaunch.newSession = true;
    relaunch.detach = true;
    relaunch_.schedule(std::move(relaunch), user.pid);
}

JsonValue UpdateInstaller::installEntry(const JsonValue& params, const UserContext& user, bool keepOld) {
    const auto sourcePath = params.stringMember(proto::key::kSourcePath);
    const auto targetPath = params.stringMember(proto::key::kTargetPath);
    if (!sourcePath || !targetPath)
        return errorReply(proto::text::kMissingRequired);

    log_.info("Installing update");

    // Without it nothing tells this copy from whatever else the user's folder holds by now.
    const auto digest = params.stringMember(proto::key::kSourceDigest);
    if (!digest || !treedigest::isDigest(*digest)) {
        log_.error("Update refused: no digest of the source's files in the request");
        return errorReply(std::string(proto::text::kSecurityPrefix) +
                          std::string(proto::text::kSourceDigestMissing));
    }

    std::string_view entry;
    try {
        entry = checkTarget(*targetPath);
    } catch (const SecurityError& e) {
        log_.error("Update refused: " + e.description());
        return errorReply(std::string(proto::text::kSecurityPrefix) + e.description());
    }
    const std::string target = lexicallyNormal(*targetPath);
    if (keepOld &&
        std::find(session_->replaced.begin(), session_->replaced.end(), entry) != session_->replaced.end()) {
        // Its kept copy is the one to put back; a second copy would take its place.
        log_.error("Update refused: " + target + " was replaced already in this update");
        return errorReply(std::string(proto::text::kBackupFailedPrefix) + target +
                          " was replaced already in this update");
    }
    const std::string name = fileName(std::string(entry));
    const std::string backup = name + kBackupSuffix;
    const std::string staging = name + kStagingSuffix;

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

    UniqueFd folder;
    try {
        folder = openEntryFolder(entry, target);
    } catch (const SecurityError& e) {
        log_.error("Update refused: " + e.description());
        return errorReply(std::string(proto::text::kSecurityPrefix) + e.description());
    } catch (const FileError& e) {
        log_.error(std::string(proto::text::kBackupFailedPrefix) + e.description());
        return errorReply(std::string(proto::text::kBackupFailedPrefix) + e.description());
    }
    const int dir = folder.get();

    if (!authorised(dir, name, user)) {
        return errorReply(std::string(proto::text::kSecurityPrefix) +
                          "Updating an installation for all users needs an administrator's authorisation");
    }

    pauseForTests();
    // Before anything is removed: a backup without its entry is the application itself, and
    // it is kept whatever else fails.
    if (const std::string cause = restoreBackup(dir, name, target); !cause.empty())
        return errorReply(std::string(proto::text::kBackupFailedPrefix) + cause);
    try {
        removeTreeAt(dir, backup, target + kBackupSuffix); // left from an interrupted installation
        removeTreeAt(dir, staging, target + kStagingSuffix);
    } catch (const FileError& e) {
        // The copy below goes to fresh names; the leftovers only take space, unless the old
        // copy is to be kept under the backup's name.
        log_.warn("Failed to remove leftovers: " + categorisedLogText(e));
        if (keepOld)
            return errorReply(std::string(proto::text::kBackupFailedPrefix) + e.description());
    }
    auto removeStaging = [&] {
        try {
            removeTreeAt(dir, staging, target + kStagingSuffix);
        } catch (const FileError& e) {
            // The update's own failure is what the reply says; the next update removes this.
            log_.warn("Failed to remove the unused copy: " + categorisedLogText(e));
        }
    };

    struct stat targetStat {};
    if (::fstatat(dir, name.c_str(), &targetStat, AT_SYMLINK_NOFOLLOW) != 0) {
        const std::string cause = errnoText(errno);
        log_.error(std::string(proto::text::kBackupFailedPrefix) + cause);
        return errorReply(std::string(proto::text::kBackupFailedPrefix) + cause);
    }

    // The new copy is made beside the target and put in its place only once it is whole and
    // checked, so a failure half-way never leaves a broken application behind.
    // In a folder the user owns, the copy is the user's, so that they can still change, remove
    // and update their own installation; anywhere else it is root's.
    struct stat folderStat {};
    if (::fstat(dir, &folderStat) != 0) {
        const std::string cause = errnoText(errno);
        log_.error(std::string(proto::text::kCopyFailedPrefix) + cause);
        return errorReply(std::string(proto::text::kCopyFailedPrefix) + cause);
    }
    const CopyOwner copyOwner = folderStat.st_uid == user.uid ? CopyOwner{user.uid, user.gid} : CopyOwner{};
    try {
        // A write that fails (a full disk) names the entry being replaced: its file system.
        copyTreeOwnedBy(*sourcePath, dir, staging, user.uid, copyOwner, target);
    } catch (const HelperError& e) {
        log_.error(std::string(proto::text::kCopyFailedPrefix) + e.description());
        removeStaging();
        const bool security = dynamic_cast<const SecurityError*>(&e) != nullptr;
        return errorReply(
            std::string(security ? proto::text::kSecurityPrefix : proto::text::kCopyFailedPrefix) +
            e.description());
    }

    // The copy is checked, not the source: only what is installed counts.
    std::string copied;
    try {
        copied = treedigest::digestAt(dir, staging, [] { return RequestDeadline::passed(); });
    } catch (const treedigest::TreeDigestError& e) {
        log_.error(std::string(proto::text::kCopyFailedPrefix) + e.description());
        removeStaging();
        return errorReply(std::string(proto::text::kCopyFailedPrefix) + e.description());
    }
    if (copied != *digest) {
        log_.error("Update refused: the copy of " + *sourcePath + " is " + copied + ", the request named " +
                   *digest);
        removeStaging();
        return errorReply(std::string(proto::text::kSecurityPrefix) +
                          std::string(proto::text::kSourceChanged));
    }

    // The release's archive holds the program, not this installation's records of what was
    // installed where (or those of the build it was made from).
    if (entry == proto::kInstallRecordsEntry) {
        try {
            keepInstallRecords(dir, name, staging, target + kStagingSuffix);
        } catch (const FileError& e) {
            log_.error(std::string(proto::text::kCopyFailedPrefix) + e.description());
            removeStaging();
            return errorReply(std::string(proto::text::kCopyFailedPrefix) + e.description());
        }
    }

    // One step: at every moment the entry is either the old application or the new one.
    std::string old = staging;
    if (::renameat2(dir, staging.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            const std::string cause = errnoText(errno);
            log_.error(std::string(proto::text::kCopyFailedPrefix) + cause);
            removeStaging();
            return errorReply(std::string(proto::text::kCopyFailedPrefix) + cause);
        }
        // A file system that cannot swap: two moves, and a stop between them is mended by
        // putting the backup back (at the next start or update).
        if (::renameat(dir, name.c_str(), dir, backup.c_str()) != 0) {
            const std::string cause = errnoText(errno);
            log_.error(std::string(proto::text::kBackupFailedPrefix) + cause);
            removeStaging();
            return errorReply(std::string(proto::text::kBackupFailedPrefix) + cause);
        }
        if (::renameat(dir, staging.c_str(), dir, name.c_str()) != 0) {
            const std::string cause = errnoText(errno);
            log_.error("Copy failed, restoring backup");
            if (restoreBackup(dir, name, target).empty())
                removeStaging();
            return errorReply(std::string(proto::text::kCopyFailedPrefix) + cause);
        }
        old = backup;
    }
    ::fsync(dir);
    if (keepOld) {
        // Kept as the backup until the whole update is in; a later entry's failure puts it back.
        if (old != backup && ::renameat(dir, old.c_str(), dir, backup.c_str()) != 0) {
            const std::string cause = errnoText(errno);
            log_.error("Failed to keep the old copy of " + target + ": " + cause);
            if (::renameat2(dir, staging.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0)
                removeStaging();
            return errorReply(std::string(proto::text::kBackupFailedPrefix) + cause);
        }
        session_->replaced.emplace_back(entry);
        log_.info("Entry installed: " + target);
        return successReply(proto::text::kEntryInstalled);
    }
    try {
        removeTreeAt(dir, old, target + (old == backup ? kBackupSuffix : kStagingSuffix));
    } catch (const FileError& e) {
        // The new application is in place; the next update removes the old one.
        log_.warn("Failed to remove the old application: " + categorisedLogText(e));
    }
    return successReply(proto::text::kUpdateSuccessful);
}

} // namespace tarnwick::helper
