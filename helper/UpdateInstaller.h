#pragma once
// installUpdate: replaces one entry of the installed application under the install prefix with
// a copy the requesting user owns, once that copy has the digest the app checked, then starts
// the application again as that user. An installation that is not the user's own is only
// replaced with an administrator's authorisation.
//
// Everything after the checks works in the folder the checks looked at, through its descriptor:
// a folder on the way swapped for a link meanwhile (by a user who owns it) cannot redirect what
// root deletes, writes or renames. The copy and the installed entry trade places in one step.

#include "helper/FileUtil.h"
#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/Json.h"
#include "helper/RelaunchScheduler.h"
#include "helper/UserContext.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::helper {

class UpdateInstaller {
public:
    UpdateInstaller(const HelperConfig& config, HelperLog& log, RelaunchScheduler& relaunch);

    // One entry; with an update id, one entry of an update that is installed whole or not at
    // all (helperproto::key::kUpdateId).
    JsonValue installUpdate(const JsonValue& params, const UserContext& user);

    // At start: every entry that an interrupted update left as its backup, alone or beside the new
    // copy (an update of several entries that never sent its last), is put back from it.
    void restoreInterruptedUpdates();

    // The entry `targetPath` names (bin/Tarnwick, bin/TarnwickDashboard, lib/tarnwick or
    // share/tarnwick under the prefix); SecurityError for any other path.
    std::string_view checkTarget(const std::string& targetPath) const;

private:
    // An update of several entries under way: those replaced so far, whose old copies are kept
    // beside them as "<entry>.backup" until the last entry is in.
    struct Session {
        uid_t uid = 0;
        std::string id;
        std::vector<std::string> replaced; // entries, as in kUpdatableEntries, in order
    };

    // Replaces one entry; with `keepOld` its old copy stays as its backup and the entry joins
    // the session. Neither relaunches.
    JsonValue installEntry(const JsonValue& params, const UserContext& user, bool keepOld);

    // Puts back every entry the session replaced from its kept copy, the last replaced first.
    // The entries put back, and those that could not be as "<entry>: <cause>".
    std::pair<std::vector<std::string>, std::vector<std::string>> putBack(const Session& session);
    // The old copy kept as `name`'s backup in `dir` takes the entry's place and the new copy goes.
    // Why it could not (the entry is then as it was), else empty.
    std::string putBackEntry(int dir, const std::string& name, const std::string& shown);
    // The update is whole: the kept copies go.
    void dropKeptCopies(const Session& session);
    void scheduleRelaunch(const UserContext& user);

    // The folder that holds `entry`, opened from the prefix without following a link below it:
    // SecurityError (shown as refusing `target`) for a link or a file on the way, FileError when
    // it cannot be opened.
    UniqueFd openEntryFolder(std::string_view entry, const std::string& target) const;

    // Whether this user may replace the entry `name` of `folder`: root, the owner of the folder
    // and the entry (or, when the entry is missing, its backup), or a process an administrator
    // authorised (polkit, checked with pkcheck without asking).
    bool authorised(int folder, const std::string& name, const UserContext& user);

    // When `name` is missing from `folder` and its backup is there, renames the backup back.
    // Why that rename failed (logged), else empty.
    std::string restoreBackup(int folder, const std::string& name, const std::string& shown);

    // Puts the install records (kInstallRecords) the installed entry `name` of `folder` holds into
    // its checked copy `staging`, in place of any the copy brought. FileError when one cannot be.
    static void keepInstallRecords(int folder, const std::string& name, const std::string& staging,
                                   const std::string& shown);

    // Tests only (a pause FIFO configured): waits for the test's byte, at most until the
    // request's deadline.
    void pauseForTests() const;

    const HelperConfig& config_;
    HelperLog& log_;
    RelaunchScheduler& relaunch_;
    std::optional<Session> session_;
    // The last update put back: its further entries are refused, not begun afresh on the old
    // installation.
    std::optional<std::pair<uid_t, std::string>> putBackUpdate_;
};

} // namespace tarnwick::helper
