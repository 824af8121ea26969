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

    // At start: an update recorded as whole has the old copies it kept removed; every other
    // entry that an interrupted update left as its backup, alone or beside the new copy (an
    // update of several entries that never sent its last), is put back from it.
    void restoreInterruptedUpdates();

    // An update of several entries whose last entry has not come yet: who asked for it.
    struct Unfinished {
        uid_t uid = 0;
        std::string id;
        pid_t requester = 0; // the process that sent its first entry
        bool operator==(const Unfinished&) const = default;
    };
    std::optional<Unfinished> unfinishedUpdate() const;
    // The app that asked for `update` ended before its last entry: what it replaced is put back,
    // unless that update is over by now.
    void putBackAbandoned(const Unfinished& update);

    // The entry `targetPath` names (bin/Tarnwick, bin/TarnwickDashboard, lib/tarnwick or
    // share/tarnwick under the prefix); SecurityError for any other path.
    std::string_view checkTarget(const std::string& targetPath) const;

private:
    // An update of several entries under way: those replaced so far, whose old copies are kept
    // beside them as "<entry>.backup" until the last entry is in.
    struct Session {
        uid_t uid = 0;
        std::string id;
        pid_t requester = 0;
        std::vector<std::string> replaced; // entries, as in kUpdatableEntries, in order
    };
    // What the record of a whole update holds.
    struct Record {
        std::string id;
        std::vector<std::string> entries;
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
    // Puts back what the session replaced and ends it; `reply` (its failure) gains the entries
    // put back, and those that could not be.
    JsonValue endWithPutBack(JsonValue reply);
    // The commit point: the record that the session's update is whole, synced to disk before any
    // kept copy goes. FileError when it cannot be written.
    void writeRecord(const Session& session);
    // The record a whole update left; none when there is none. One that cannot be read is
    // logged and removed (its update then counts as unfinished).
    std::optional<Record> readRecord();
    // The update is whole: every kept copy of `entries` leaves its backup name, then the record
    // goes, then the old copies are removed. False (the record stays, to be finished later) when
    // a kept copy is still under its backup name.
    bool dropKeptCopies(const Record& update);
    // A record left by a whole update whose kept copies are not all gone yet is finished. False
    // when a kept copy is still under its backup name.
    bool finishRecordedUpdate();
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
    // request's deadline. `point` empty: before leftovers are removed; else at the FIFO
    // "<fifo>-<point>": "before-commit", "after-commit" (around the record of a whole update) and
    // "mid-drop" (its first kept copy moved away, the others not yet).
    void pauseForTests(std::string_view point = {}) const;

    const HelperConfig& config_;
    HelperLog& log_;
    RelaunchScheduler& relaunch_;
    std::optional<Session> session_;
    // The last update put back: its further entries are refused, not begun afresh on the old
    // installation.
    std::optional<std::pair<uid_t, std::string>> putBackUpdate_;
};

} // namespace tarnwick::helper
