// installUpdate into a fake install prefix, from a copy the requesting user owns.
#include "common/treedigest/TreeDigest.h"
#include "tests/helper/HelperHarness.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick::helper;
using namespace tarnwick::helper::test;
namespace fs = std::filesystem;
namespace treedigest = tarnwick::treedigest;

namespace {

// Every entry under `root` with its owner, one a line (what a failed check leaves behind).
std::string listTree(const std::string& root) {
    std::string listing;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        listing += entry.path().string() + " uid=" + std::to_string(st.st_uid) + "\n";
    }
    return listing;
}

const std::string kWrongDigest = "tree-sha256-v1:" + std::string(64, '0');

class HelperUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HelperHarness::canSwitchUsers())
            GTEST_SKIP() << "needs root to act as another user";
        helper.writeFile("users", "65534\n");
        // The installed application; bin/Tarnwick records who started it and how.
        helper.writeFile("prefix/share/tarnwick/old.txt", "old");
        helper.writeFile("prefix/bin/Tarnwick",
                         "#!/bin/sh\necho \"started uid=$(id -u) display=$DISPLAY\" >> " + helper.callsLog() +
                             "\nexec sleep 4\n",
                         0755);
        // The unpacked update, owned by the user.
        helper.writeFile("download/tarnwick/new.txt", "new", 0600);
        helper.writeFile("download/tarnwick/sub/deep.txt", "deep", 0600);
        fs::create_symlink("new.txt", helper.path("download/tarnwick/link"));
        helper.chownTree("download", kOtherUid, kOtherGid);
        // The administrator's word on the update, as polkit gives it: yes unless told otherwise.
        helper.writeTool("pkcheck", "#!/bin/sh\necho \"pkcheck $*\" >> " + helper.callsLog() + "\n[ -e '" +
                                        helper.path("deny") +
                                        "' ] && { echo 'Not authorized.' >&2; exit 1; }\nexit 0\n");
        // An update waits at this FIFO, when a test makes one, before it removes leftovers.
        ASSERT_TRUE(helper.start({"TARNWICK_HELPER_UPDATE_PAUSE_FIFO=" + helper.path("pause")}));
    }

    // The digest the app sends: the source's own, taken now (zeros when there is none).
    static std::string digestOf(const std::string& source) {
        try {
            return treedigest::digestOf(source);
        } catch (const treedigest::TreeDigestError&) {
            return kWrongDigest;
        }
    }

    JsonValue install(const std::string& source, const std::string& target) const {
        return installWith(source, target, digestOf(source));
    }

    // Without a digest for nullopt.
    JsonValue installWith(const std::string& source, const std::string& target,
                          const std::optional<std::string>& digest) const {
        JsonValue request = JsonValue::object();
        request.set("command", "installUpdate");
        request.set("sourcePath", source);
        request.set("targetPath", target);
        if (digest)
            request.set("sourceDigest", *digest);
        return helper.requestJsonAs(kOtherUid, kOtherGid, toJson(request), {"DISPLAY=:7"});
    }

    // Runs an update and, while it is held before it removes what an earlier one left, `meanwhile`
    // (what another process of the user does then); the reply.
    JsonValue installHeldWhile(const std::string& source, const std::string& target,
                               const std::string& digest, const std::function<void()>& meanwhile) const {
        const std::string fifoPath = helper.path("pause");
        EXPECT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);
        auto reply = std::async(std::launch::async, [&] { return installWith(source, target, digest); });
        // Opening for writing succeeds once the update holds the FIFO open for reading.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int fifo = -1;
        while ((fifo = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(5)); // re-check interval, not a timing guess
        if (fifo >= 0) {
            meanwhile();
            EXPECT_EQ(::write(fifo, "x", 1), 1);
            ::close(fifo);
        } else {
            ADD_FAILURE() << "the update never reached its pause point";
        }
        ::unlink(fifoPath.c_str());
        return reply.get();
    }

    // `scripts/uninstall --user` run as the user whose home is `home`: its exit status and output.
    std::pair<int, std::string> uninstallAsUser(const std::string& home) const {
        QProcess uninstall;
        QProcessEnvironment env;
        env.insert("HOME", QString::fromStdString(home));
        env.insert("PATH", "/usr/bin:/bin");
        uninstall.setProcessEnvironment(env);
        uninstall.setProcessChannelMode(QProcess::MergedChannels);
        uninstall.start("/usr/bin/setpriv",
                        {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash",
                         QStringLiteral(TARNWICK_RESOURCES_DIR "/../scripts/uninstall"), "--user"});
        EXPECT_TRUE(uninstall.waitForFinished(60000));
        return {uninstall.exitCode(), uninstall.readAll().toStdString()};
    }

    // How often the app was started (lines the installed or the new program wrote).
    int starts() const {
        int count = 0;
        for (const std::string& call : helper.toolCalls())
            count += call.rfind("started", 0) == 0;
        return count;
    }

    mode_t modeOf(const std::string& relative) const {
        struct stat st {};
        return ::lstat(helper.path(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    HelperHarness helper;
};

} // namespace

TEST_F(HelperUpdateTest, ReplacesTheEntryAndRelaunchesAsTheUser) {
    EXPECT_EQ(toJson(install(helper.path("download/tarnwick"), helper.prefix() + "/share/tarnwick")),
              R"({"success":true,"message":"Update successful, app will restart"})");
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/new.txt"), "new");
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/sub/deep.txt"), "deep");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/old.txt"));
    EXPECT_TRUE(fs::is_symlink(helper.path("prefix/share/tarnwick/link")));
    // An installation for all users: root's, readable by everyone, data files not executable.
    const struct {
        const char* entry;
        mode_t mode;
    } entries[] = {{"prefix/share/tarnwick", 0755},
                   {"prefix/share/tarnwick/new.txt", 0644},
                   {"prefix/share/tarnwick/sub", 0755},
                   {"prefix/share/tarnwick/sub/deep.txt", 0644}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        EXPECT_EQ(modeOf(e.entry), e.mode);
        struct stat st {};
        ASSERT_EQ(::lstat(helper.path(e.entry).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u);
    }
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.updating"));

    // Started after the relaunch delay, as the user, in the user's display.
    ASSERT_TRUE(waitForFileContaining(helper.callsLog(), "started uid=65534 display=:7\n"));
    ASSERT_TRUE(waitForFileContaining(helper.path("log/helper.log"), "<INFO> [Helper] App relaunched"));
    const std::string log = helper.helperLog();
    EXPECT_LT(log.find("<INFO> [Helper] Installing update"), log.find("<INFO> [Helper] Update complete"));
}

TEST_F(HelperUpdateTest, StaleBackupIsRemovedFirst) {
    helper.writeFile("prefix/share/tarnwick.backup/stale.txt", "stale");
    EXPECT_EQ(
        install(helper.path("download/tarnwick"), helper.prefix() + "/share/tarnwick").boolMember("success"),
        true);
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
}

TEST_F(HelperUpdateTest, FailedCopyLeavesTheOldApplicationInPlace) {
    // A FIFO cannot be copied: the copy fails half-way, after the first files.
    ASSERT_EQ(::mkfifo(helper.path("download/tarnwick/sub/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::lchown(helper.path("download/tarnwick/sub/pipe").c_str(), kOtherUid, kOtherGid), 0);
    const JsonValue reply = install(helper.path("download/tarnwick"), helper.prefix() + "/share/tarnwick");
    EXPECT_EQ(reply.boolMember("success"), false);
    EXPECT_EQ(reply.stringMember("error").value_or("").rfind("Copy failed: ", 0), 0u) << toJson(reply);
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.updating"));
}

TEST_F(HelperUpdateTest, RefusalsChangeNothing) {
    helper.writeFile("download/rootfile", "x", 0644); // owned by root, not the user
    helper.writeFile("download/tarnwick2/ok.txt", "x");
    helper.chownTree("download/tarnwick2", kOtherUid, kOtherGid);
    helper.writeFile("download/tarnwick2/planted.txt", "root's", 0644); // one entry inside owned by root
    const struct {
        const char* name;
        std::string source;
        std::string target;
        std::string error;
    } cases[] = {
        {"missing source", helper.path("download/nothing"), helper.prefix() + "/share/tarnwick",
         "Source file not found"},
        {"source owned by someone else", helper.path("download/rootfile"),
         helper.prefix() + "/share/tarnwick", "Security: Source not owned by the requesting user"},
        {"entry inside owned by someone else", helper.path("download/tarnwick2"),
         helper.prefix() + "/share/tarnwick",
         "Security: Source entry not owned by the requesting user: " +
             helper.path("download/tarnwick2/planted.txt")},
        {"target outside the application", helper.path("download/tarnwick"), helper.prefix() + "/bin/sudo",
         "Security: Target not allowed: " + helper.prefix() + "/bin/sudo"},
        {"target climbing out", helper.path("download/tarnwick"),
         helper.prefix() + "/share/tarnwick/../../etc",
         "Security: Target not allowed: " + helper.prefix() + "/share/tarnwick/../../etc"},
        {"helper itself", helper.path("download/tarnwick"), helper.prefix() + "/libexec/tarnwick",
         "Security: Target not allowed: " + helper.prefix() + "/libexec/tarnwick"},
        {"no application at the target", helper.path("download/tarnwick"), helper.prefix() + "/lib/tarnwick",
         "Backup failed: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(install(c.source, c.target).stringMember("error"), c.error);
        EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    }
    EXPECT_FALSE(helper.exists("prefix/lib/tarnwick"));
}

TEST_F(HelperUpdateTest, TargetReachedThroughALinkedFolderIsRefused) {
    fs::create_directories(helper.path("elsewhere/tarnwick"));
    fs::remove_all(helper.path("prefix/share"));
    fs::create_symlink(helper.path("elsewhere"), helper.path("prefix/share"));
    EXPECT_EQ(
        install(helper.path("download/tarnwick"), helper.prefix() + "/share/tarnwick").stringMember("error"),
        "Security: Target not allowed: " + helper.prefix() + "/share/tarnwick");
    EXPECT_TRUE(fs::is_empty(helper.path("elsewhere/tarnwick")));
}

TEST_F(HelperUpdateTest, AnInstallationForAllUsersIsReplacedOnlyWithAnAdministratorsWord) {
    const std::string refusal =
        "Security: Updating an installation for all users needs an administrator's authorisation";
    const std::string target = helper.prefix() + "/share/tarnwick";
    helper.writeFile("deny", "");
    EXPECT_EQ(install(helper.path("download/tarnwick"), target).stringMember("error"), refusal);
    // Asked about the very process that sent the request, without a prompt.
    const auto calls = helper.toolCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("pkcheck --action-id com.tarnwick.helper.update --process ", 0), 0u) << calls[0];
    EXPECT_TRUE(calls[0].ends_with(",65534")) << calls[0];
    EXPECT_NE(helper.helperLog().find("<ERROR> [Helper] Update refused: not authorised by an administrator"),
              std::string::npos);

    // No polkit at all: refused too.
    ::unlink(helper.path("tools/pkcheck").c_str());
    EXPECT_EQ(install(helper.path("download/tarnwick"), target).stringMember("error"), refusal);
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.updating"));

    // The user's own installation needs nobody's word.
    helper.chownTree("prefix/share", kOtherUid, kOtherGid);
    EXPECT_EQ(install(helper.path("download/tarnwick"), target).boolMember("success"), true);
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/new.txt"), "new");
}

TEST_F(HelperUpdateTest, AFolderSwappedForALinkDuringTheUpdateLeavesTheLinkedFolderAlone) {
    // The user's own installation, with a big leftover backup the helper removes first.
    helper.writeFile("prefix/bin/Tarnwick", "mine", 0755);
    helper.writeFile("prefix/bin/Tarnwick.backup/a/one", "x");
    helper.chownTree("prefix/bin", kOtherUid, kOtherGid);
    // A folder only root may enter, and the user's link to it.
    helper.writeFile("victim/bin/Tarnwick", "ROOT ORIGINAL", 0755);
    ASSERT_EQ(::chmod(helper.path("victim").c_str(), 0700), 0);
    fs::create_directory_symlink(helper.path("victim/bin"), helper.path("prefix/binlink"));
    ASSERT_EQ(::lchown(helper.path("prefix/binlink").c_str(), kOtherUid, kOtherGid), 0);
    helper.writeFile("download/Tarnwick", "ATTACKER", 0600);
    helper.chownTree("download/Tarnwick", kOtherUid, kOtherGid);

    // While the helper removes the backup, the user swaps the folder for the link.
    const std::string source = helper.path("download/Tarnwick");
    const JsonValue reply =
        installHeldWhile(source, helper.prefix() + "/bin/Tarnwick", digestOf(source), [&] {
            ASSERT_EQ(::renameat2(AT_FDCWD, helper.path("prefix/bin").c_str(), AT_FDCWD,
                                  helper.path("prefix/binlink").c_str(), RENAME_EXCHANGE),
                      0);
        });

    // The update went where it was checked: the user's own folder, wherever that is now.
    EXPECT_EQ(reply.boolMember("success"), true) << toJson(reply);
    EXPECT_EQ(helper.readFile("prefix/binlink/Tarnwick"), "ATTACKER");
    EXPECT_FALSE(helper.exists("prefix/binlink/Tarnwick.backup"));
    EXPECT_EQ(helper.readFile("victim/bin/Tarnwick"), "ROOT ORIGINAL");
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(helper.path("victim/bin")))
        ++entries;
    EXPECT_EQ(entries, 1);
    struct stat victim {};
    ASSERT_EQ(::stat(helper.path("victim/bin/Tarnwick").c_str(), &victim), 0);
    EXPECT_EQ(victim.st_uid, 0u);
}

TEST_F(HelperUpdateTest, ABackupWithoutItsTargetIsPutBackNotDeleted) {
    // What a stop between moving the old copy aside and the new one in used to leave.
    fs::rename(helper.path("prefix/share/tarnwick"), helper.path("prefix/share/tarnwick.backup"));
    helper.writeFile("prefix/share/tarnwick.updating/half.txt", "half");
    const std::string target = helper.prefix() + "/share/tarnwick";

    // Refused after the repair (its files are not what it names): the old copy is back in place.
    EXPECT_EQ(installWith(helper.path("download/tarnwick"), target, kWrongDigest).stringMember("error"),
              "Security: The update's files changed after their digest was taken");
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.updating"));
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Put back " + target), std::string::npos);
}

TEST_F(HelperUpdateTest, AnEntryLeftOnlyAsItsBackupIsPutBackWhenTheHelperStarts) {
    helper.stop();
    fs::rename(helper.path("prefix/bin/Tarnwick"), helper.path("prefix/bin/Tarnwick.backup"));
    helper.writeFile("prefix/bin/Tarnwick.updating", "half");
    ASSERT_TRUE(helper.start());
    EXPECT_NE(helper.readFile("prefix/bin/Tarnwick").find("started uid="), std::string::npos);
    EXPECT_FALSE(helper.exists("prefix/bin/Tarnwick.backup"));
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Put back " + helper.prefix() + "/bin/Tarnwick"),
              std::string::npos);
}

// A helper that ends half-way through an update of several entries leaves the new copy of an
// entry beside its kept old one: the next start puts the old one back, so the installation is
// whole again. A kept copy that is a link is no copy of the helper's and is not followed.
TEST_F(HelperUpdateTest, AnUpdateStoppedHalfWayIsPutBackWhenTheHelperStarts) {
    helper.writeFile("release/share/tarnwick/new.txt", "new");
    helper.chownTree("release", kOtherUid, kOtherGid);
    JsonValue params = JsonValue::object();
    params.set("command", "installUpdate");
    params.set("sourcePath", helper.path("release/share/tarnwick"));
    params.set("targetPath", helper.prefix() + "/share/tarnwick");
    params.set("sourceDigest", digestOf(helper.path("release/share/tarnwick")));
    params.set("updateId", "stopped");
    params.set("lastEntry", false);
    // The app that asked goes on running (its end would put the update back at once).
    const auto app = helper.requestAsHeld(kOtherUid, kOtherGid, toJson(params));
    ASSERT_EQ(parseJson(app->reply()).boolMember("success"), true);
    ASSERT_TRUE(helper.exists("prefix/share/tarnwick.backup"));
    helper.writeFile("elsewhere/kept.txt", "kept");
    fs::create_symlink(helper.path("elsewhere"), helper.path("prefix/bin/Tarnwick.backup"));
    const std::string program = helper.readFile("prefix/bin/Tarnwick");

    helper.stop();
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    const std::string target = helper.prefix() + "/share/tarnwick";
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Put back " + target + " from " + target +
                                      ".backup, left by an update that never finished"),
              std::string::npos)
        << helper.helperLog();
    EXPECT_EQ(helper.readFile("prefix/bin/Tarnwick"), program);
    EXPECT_TRUE(fs::is_symlink(helper.path("prefix/bin/Tarnwick.backup")));
    EXPECT_EQ(helper.readFile("elsewhere/kept.txt"), "kept");
    EXPECT_NE(helper.helperLog().find("Left " + helper.prefix() +
                                      "/bin/Tarnwick.backup alone: it is not a copy the helper kept"),
              std::string::npos);

    // A finished update leaves nothing the next start would take back.
    helper.stop();
    fs::remove(helper.path("prefix/bin/Tarnwick.backup"));
    params.set("updateId", "finished");
    params.set("lastEntry", true);
    ASSERT_TRUE(helper.start());
    ASSERT_EQ(helper.requestJsonAs(kOtherUid, kOtherGid, toJson(params)).boolMember("success"), true);
    helper.stop();
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/new.txt"), "new");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.updating"));
}

TEST_F(HelperUpdateTest, OnlyFilesWithTheDigestTheAppTookAreInstalled) {
    const std::string source = helper.path("download/tarnwick");
    const std::string target = helper.prefix() + "/share/tarnwick";
    const std::string taken = digestOf(source);
    const std::string noDigest = "Security: No digest of the update's files was given";
    const std::string changed = "Security: The update's files changed after their digest was taken";
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        std::optional<std::string> digest;
        std::string error;
    } cases[] = {
        {"no digest (an app before digests)", [] {}, std::nullopt, noDigest},
        {"digest of another form", [] {}, "sha256:" + taken.substr(taken.size() - 64), noDigest},
        {"digest in upper case", [] {}, "tree-sha256-v1:" + std::string(64, 'A'), noDigest},
        {"a file changed after the digest",
         [&] { helper.writeFile("download/tarnwick/new.txt", "evil", 0600); }, taken, changed},
        {"a file added after the digest",
         [&] { helper.writeFile("download/tarnwick/sub/more.txt", "", 0600); }, taken, changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.meanwhile();
        helper.chownTree("download", kOtherUid, kOtherGid);
        EXPECT_EQ(installWith(source, target, c.digest).stringMember("error"), c.error);
        EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
        EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
        EXPECT_FALSE(helper.exists("prefix/share/tarnwick.updating"));
        EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    }
    EXPECT_NE(helper.helperLog().find("<ERROR> [Helper] Update refused: the copy of " + source +
                                      " is tree-sha256-v1:"),
              std::string::npos);
    // The same files under their own digest are installed.
    EXPECT_EQ(install(source, target).boolMember("success"), true);
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/new.txt"), "evil");
}

TEST_F(HelperUpdateTest, AUsersOwnInstallationStaysTheirsToUpdateAndRemove) {
    // An installation as `scripts/install --user` makes it, owned by the user.
    const std::string prefix = helper.path("home/.local/opt/tarnwick");
    helper.stop();
    ASSERT_TRUE(helper.start({"TARNWICK_HELPER_INSTALL_PREFIX=" + prefix}));
    helper.writeFile("home/.local/opt/tarnwick/bin/Tarnwick", "#!/bin/sh\nexit 0\n", 0755);
    helper.writeFile("home/.local/opt/tarnwick/share/tarnwick/old.txt", "old");
    // The update carries the install's record of what it wrote, as the installed one did.
    helper.writeFile("download/tarnwick/install_manifest.txt",
                     prefix + "/bin/Tarnwick\n" + prefix + "/share/tarnwick/new.txt\n" + prefix +
                         "/share/tarnwick/sub/deep.txt\n" + prefix + "/share/tarnwick/tool\n");
    helper.writeFile("download/tarnwick/install_folders.txt", prefix + "\n" + prefix + "/bin\n" + prefix +
                                                                  "/share\n" + prefix + "/share/tarnwick\n" +
                                                                  prefix + "/share/tarnwick/sub\n");
    helper.writeFile("download/tarnwick/prefix_folders.txt",
                     helper.path("home/.local/opt") + "\n" + prefix + "\n");
    helper.writeFile("download/tarnwick/tool", "#!/bin/sh\n", 0700);
    fs::remove(helper.path("download/tarnwick/link"));
    helper.chownTree("download", kOtherUid, kOtherGid);
    helper.chownTree("home", kOtherUid, kOtherGid);
    // The user reaches their home in the test folder.
    ASSERT_EQ(::chmod(helper.path("").c_str(), 0711), 0);

    EXPECT_EQ(install(helper.path("download/tarnwick"), prefix + "/share/tarnwick").boolMember("success"),
              true);
    // Every entry of the new copy is the user's, with the mode of its kind.
    const struct {
        const char* entry;
        mode_t mode;
    } entries[] = {{"", 0755}, {"/new.txt", 0644}, {"/sub", 0755}, {"/sub/deep.txt", 0644}, {"/tool", 0755}};
    for (const auto& e : entries) {
        SCOPED_TRACE(e.entry);
        struct stat st {};
        ASSERT_EQ(::lstat((prefix + "/share/tarnwick" + e.entry).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kOtherUid);
        EXPECT_EQ(st.st_gid, kOtherGid);
        EXPECT_EQ(st.st_mode & 07777, e.mode);
    }

    // The next update of the same installation asks nobody.
    helper.writeFile("download/Tarnwick", "#!/bin/sh\nexit 0\n", 0755);
    helper.chownTree("download/Tarnwick", kOtherUid, kOtherGid);
    EXPECT_EQ(install(helper.path("download/Tarnwick"), prefix + "/bin/Tarnwick").boolMember("success"),
              true);
    for (const std::string& call : helper.toolCalls())
        EXPECT_EQ(call.find("pkcheck"), std::string::npos) << call;

    // And the user alone removes all of it.
    const auto [status, said] = uninstallAsUser(helper.path("home"));
    EXPECT_EQ(status, 0) << said;
    EXPECT_FALSE(helper.exists("home/.local/opt")) << said << listTree(helper.path("home/.local/opt"));
}

// A release's archive holds the program's files, not this installation's records of what
// scripts/install wrote (or the records of the build it was made from). After updates of every
// entry, files the installation never had among them, the user's uninstall still removes all of
// it, menu entry included, and leaves the data folder.
TEST_F(HelperUpdateTest, AnUpdatedUsersInstallationIsRemovedWholeByItsUninstall) {
    const std::string home = helper.path("home");
    const std::string prefix = home + "/.local/opt/tarnwick";
    helper.stop();
    ASSERT_TRUE(helper.start({"TARNWICK_HELPER_INSTALL_PREFIX=" + prefix}));
    // The installation as scripts/install --user leaves it.
    const char* const installed[] = {"bin/Tarnwick", "bin/TarnwickDashboard", "lib/tarnwick/libold.so",
                                     "share/tarnwick/default.yaml"};
    std::string manifest;
    for (const char* file : installed) {
        helper.writeFile("home/.local/opt/tarnwick/" + std::string(file), "#!/bin/sh\nexit 0\n", 0755);
        manifest += prefix + "/" + file + "\n";
    }
    helper.writeFile("home/.local/opt/tarnwick/share/tarnwick/install_manifest.txt", manifest);
    helper.writeFile("home/.local/opt/tarnwick/share/tarnwick/install_folders.txt",
                     prefix + "\n" + prefix + "/bin\n" + prefix + "/lib\n" + prefix + "/lib/tarnwick\n" +
                         prefix + "/share\n" + prefix + "/share/tarnwick\n");
    helper.writeFile("home/.local/opt/tarnwick/share/tarnwick/prefix_folders.txt",
                     home + "/.local/opt\n" + prefix + "\n");
    helper.writeFile("home/.local/share/applications/tarnwick.desktop", "[Desktop Entry]\n");
    helper.writeFile("home/.local/opt/tarnwick/share/tarnwick/user_files.txt",
                     home + "/.local/share/applications/tarnwick.desktop\n");
    helper.writeFile("home/.local/opt/tarnwick/share/tarnwick/user_folders.txt",
                     home + "/.local/share/applications\n");
    helper.writeFile("home/.local/share/tarnwick/profiles/mine.yaml", "mixed-port: 1\n");

    // The release, with the records of the prefix it was built for.
    helper.writeFile("release/share/tarnwick/default.yaml", "mixed-port: 2\n");
    helper.writeFile("release/share/tarnwick/a", "a");
    helper.writeFile("release/share/tarnwick/sub/b", "b");
    helper.writeFile("release/share/tarnwick/install_manifest.txt", "/usr/local/bin/Tarnwick\n");
    helper.writeFile("release/lib/tarnwick/libnew.so", "new");
    helper.writeFile("release/bin/Tarnwick", "#!/bin/sh\nexit 0\n", 0755);
    helper.chownTree("release", kOtherUid, kOtherGid);
    helper.chownTree("home", kOtherUid, kOtherGid);
    ASSERT_EQ(::chmod(helper.path("").c_str(), 0711), 0);

    for (const char* entry : {"share/tarnwick", "lib/tarnwick", "bin/Tarnwick"}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(install(helper.path("release/") + entry, prefix + "/" + entry).boolMember("success"), true);
    }
    // The records are this installation's still, whatever the release held.
    EXPECT_EQ(helper.readFile("home/.local/opt/tarnwick/share/tarnwick/install_manifest.txt"), manifest);
    EXPECT_EQ(helper.readFile("home/.local/opt/tarnwick/share/tarnwick/a"), "a");

    const auto [status, said] = uninstallAsUser(home);
    EXPECT_EQ(status, 0) << said;
    EXPECT_FALSE(helper.exists("home/.local/opt")) << said << listTree(helper.path("home/.local/opt"));
    EXPECT_FALSE(helper.exists("home/.local/share/applications")) << said;
    EXPECT_EQ(helper.readFile("home/.local/share/tarnwick/profiles/mine.yaml"), "mixed-port: 1\n");
    for (const std::string& call : helper.toolCalls())
        EXPECT_EQ(call.find("pkcheck"), std::string::npos) << call;
}

// What an earlier helper left: the user's folder holding a root-owned entry. One update an
// administrator allows hands it back; the next asks nobody.
TEST_F(HelperUpdateTest, ARootOwnedEntryInTheUsersFolderIsHandedBack) {
    helper.chownTree("prefix/share", kOtherUid, kOtherGid);
    helper.chownTree("prefix/share/tarnwick", 0, 0);
    const std::string target = helper.prefix() + "/share/tarnwick";
    auto pkchecks = [&] {
        int count = 0;
        for (const std::string& call : helper.toolCalls())
            count += call.rfind("pkcheck ", 0) == 0;
        return count;
    };
    EXPECT_EQ(install(helper.path("download/tarnwick"), target).boolMember("success"), true);
    EXPECT_EQ(pkchecks(), 1);
    struct stat st {};
    ASSERT_EQ(::lstat(helper.path("prefix/share/tarnwick/sub/deep.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUid);

    EXPECT_EQ(install(helper.path("download/tarnwick"), target).boolMember("success"), true);
    EXPECT_EQ(pkchecks(), 1);
}

// An update of several entries is one update: when a later entry fails, every entry it replaced
// is put back from the copy the helper kept, and the app is not started.
TEST_F(HelperUpdateTest, AnUpdateOfSeveralEntriesIsWholeOrNotAtAll) {
    helper.writeFile("prefix/bin/TarnwickDashboard", "old dashboard", 0755);
    helper.writeFile("release/share/tarnwick/new.txt", "new");
    helper.writeFile("release/bin/TarnwickDashboard", "new dashboard", 0755);
    helper.writeFile("release/bin/Tarnwick",
                     "#!/bin/sh\necho started >> " + helper.callsLog() + "\nexec sleep 4\n", 0755);
    helper.chownTree("release", kOtherUid, kOtherGid);
    const std::string oldProgram = helper.readFile("prefix/bin/Tarnwick");
    const char* const entries[] = {"share/tarnwick", "bin/TarnwickDashboard", "bin/Tarnwick"};
    auto requestText = [&](const std::string& updateId, const char* entry, bool last, bool digestRight) {
        const std::string source = helper.path("release/") + entry;
        JsonValue params = JsonValue::object();
        params.set("command", "installUpdate");
        params.set("sourcePath", source);
        params.set("targetPath", helper.prefix() + "/" + entry);
        params.set("sourceDigest", digestRight ? digestOf(source) : kWrongDigest);
        params.set("updateId", updateId);
        params.set("lastEntry", last);
        return toJson(params);
    };
    auto request = [&](const std::string& updateId, const char* entry, bool last, bool digestRight) {
        return helper.requestJsonAs(kOtherUid, kOtherGid, requestText(updateId, entry, last, digestRight),
                                    {"DISPLAY=:7"});
    };

    // The app that begins an update runs until its end (its end would put the update back).
    const auto firstApp =
        helper.requestAsHeld(kOtherUid, kOtherGid, requestText("first-update", entries[0], false, true));
    EXPECT_EQ(parseJson(firstApp->reply()).boolMember("success"), true);
    EXPECT_EQ(request("first-update", entries[1], false, true).boolMember("success"), true);
    const JsonValue failed = request("first-update", entries[2], true, false);
    EXPECT_EQ(
        toJson(failed),
        R"({"success":false,"error":"Security: The update's files changed after their digest was taken",)"
        R"("putBack":["bin/TarnwickDashboard","share/tarnwick"]})");
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
    EXPECT_EQ(helper.readFile("prefix/bin/TarnwickDashboard"), "old dashboard");
    EXPECT_EQ(helper.readFile("prefix/bin/Tarnwick"), oldProgram);
    for (const char* entry : entries) {
        SCOPED_TRACE(entry);
        EXPECT_FALSE(helper.exists("prefix/" + std::string(entry) + ".backup"));
        EXPECT_FALSE(helper.exists("prefix/" + std::string(entry) + ".updating"));
    }
    // No app is started for an update that did not happen: the old one goes on running. (A
    // relaunch would come the relaunch delay after the entry before.)
    EXPECT_FALSE(waitForFileContaining(helper.path("log/helper.log"), "App relaunched",
                                       kRelaunchDelay + std::chrono::seconds(2)));
    EXPECT_EQ(starts(), 0);

    // Whole, it is installed and the app is started once, after the last entry.
    const auto secondApp =
        helper.requestAsHeld(kOtherUid, kOtherGid, requestText("second-update", entries[0], false, true));
    EXPECT_EQ(secondApp->reply(), R"({"success":true,"message":"Entry installed"})");
    EXPECT_EQ(request("second-update", entries[1], false, true).boolMember("success"), true);
    EXPECT_EQ(toJson(request("second-update", entries[2], true, true)),
              R"({"success":true,"message":"Update successful, app will restart"})");
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/new.txt"), "new");
    EXPECT_EQ(helper.readFile("prefix/bin/TarnwickDashboard"), "new dashboard");
    for (const char* entry : entries)
        EXPECT_FALSE(helper.exists("prefix/" + std::string(entry) + ".backup")) << entry;
    ASSERT_TRUE(waitForFileContaining(helper.path("log/helper.log"), "App relaunched"));
    ASSERT_TRUE(waitForFileContaining(helper.callsLog(), "started\n"));
    EXPECT_EQ(starts(), 1);
}

// An app that ended half-way never sends its last entry: what it replaced is put back before
// the next update begins.
TEST_F(HelperUpdateTest, AnUpdateLeftHalfWayIsPutBackWhenTheNextOneBegins) {
    helper.writeFile("release/share/tarnwick/new.txt", "new");
    helper.chownTree("release", kOtherUid, kOtherGid);
    JsonValue params = JsonValue::object();
    params.set("command", "installUpdate");
    params.set("sourcePath", helper.path("release/share/tarnwick"));
    params.set("targetPath", helper.prefix() + "/share/tarnwick");
    params.set("sourceDigest", digestOf(helper.path("release/share/tarnwick")));
    params.set("updateId", "abandoned");
    params.set("lastEntry", false);
    // Its app still runs (hung, say): only the next request puts the update back.
    const auto app = helper.requestAsHeld(kOtherUid, kOtherGid, toJson(params));
    EXPECT_EQ(parseJson(app->reply()).boolMember("success"), true);
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/new.txt"), "new");

    // The next one is refused at once, and still the half-made update is gone.
    EXPECT_EQ(installWith(helper.path("download/tarnwick"), helper.prefix() + "/bin/Tarnwick", kWrongDigest)
                  .boolMember("success"),
              false);
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Update abandoned ended before its last entry"),
              std::string::npos);

    // A further entry of the update put back is refused, not installed over the old installation.
    EXPECT_EQ(helper.requestJsonAs(kOtherUid, kOtherGid, toJson(params)).stringMember("error"),
              "The update was put back; start it again");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
}

// An app that ends half-way through an update never sends the rest: what it replaced is put back
// as soon as it has ended, not left mixed with the old programs until some later request.
TEST_F(HelperUpdateTest, AnUpdateIsPutBackOnceTheAppThatAskedForItEndsHalfWay) {
    helper.writeFile("prefix/bin/TarnwickDashboard", "old dashboard", 0755);
    helper.writeFile("release/share/tarnwick/new.txt", "new");
    helper.writeFile("release/bin/TarnwickDashboard", "new dashboard", 0755);
    helper.chownTree("release", kOtherUid, kOtherGid);
    auto entry = [&](const char* name) {
        const std::string source = helper.path("release/") + name;
        JsonValue params = JsonValue::object();
        params.set("command", "installUpdate");
        params.set("sourcePath", source);
        params.set("targetPath", helper.prefix() + "/" + name);
        params.set("sourceDigest", digestOf(source));
        params.set("updateId", "half-way");
        params.set("lastEntry", false);
        return toJson(params);
    };
    auto app = helper.requestAsHeld(kOtherUid, kOtherGid, entry("share/tarnwick"));
    ASSERT_EQ(app->reply(), R"({"success":true,"message":"Entry installed"})");
    ASSERT_EQ(
        helper.requestJsonAs(kOtherUid, kOtherGid, entry("bin/TarnwickDashboard")).boolMember("success"),
        true);
    EXPECT_EQ(helper.readFile("prefix/bin/TarnwickDashboard"), "new dashboard");
    const std::string pid = std::to_string(app->pid());

    app->release();
    // Put back last to first: the first entry's line is the last.
    ASSERT_TRUE(waitForFileContaining(helper.path("log/helper.log"),
                                      "Put back " + helper.prefix() +
                                          "/share/tarnwick from the copy kept by update half-way"));
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Update half-way: the app that asked for it (pid " +
                                      pid + ") ended before its last entry; putting back what it replaced"),
              std::string::npos);
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
    EXPECT_EQ(helper.readFile("prefix/bin/TarnwickDashboard"), "old dashboard");
    for (const char* name : {"share/tarnwick", "bin/TarnwickDashboard"}) {
        EXPECT_FALSE(helper.exists("prefix/" + std::string(name) + ".backup")) << name;
        EXPECT_FALSE(helper.exists("prefix/" + std::string(name) + ".updating")) << name;
    }
    // An entry that still comes is refused, not installed over the old installation.
    EXPECT_EQ(
        helper.requestJsonAs(kOtherUid, kOtherGid, entry("bin/TarnwickDashboard")).stringMember("error"),
        "The update was put back; start it again");
    EXPECT_EQ(starts(), 0);
}

// A helper killed anywhere around the end of an update of several entries leaves, after its next
// start, the whole old installation or the whole new one: the record that the update is whole,
// synced before any old copy goes, is the one point between them. Killed before it, the update is
// put back; after it, even between the moves that take the old copies away, it is finished.
TEST_F(HelperUpdateTest, AHelperKilledAroundAnUpdatesCommitPointLeavesOneWholeRelease) {
    const std::string oldProgram = helper.readFile("prefix/bin/Tarnwick");
    helper.writeFile("release/share/tarnwick/new.txt", "new");
    helper.writeFile("release/lib/tarnwick/core.txt", "new lib");
    helper.writeFile("release/bin/TarnwickDashboard", "new dashboard", 0755);
    helper.writeFile("release/bin/Tarnwick", "new program", 0755);
    helper.chownTree("release", kOtherUid, kOtherGid);
    const char* const entries[] = {"share/tarnwick", "lib/tarnwick", "bin/TarnwickDashboard", "bin/Tarnwick"};
    auto entry = [&](const std::string& updateId, const char* name, bool last) {
        const std::string source = helper.path("release/") + name;
        JsonValue params = JsonValue::object();
        params.set("command", "installUpdate");
        params.set("sourcePath", source);
        params.set("targetPath", helper.prefix() + "/" + name);
        params.set("sourceDigest", digestOf(source));
        params.set("updateId", updateId);
        params.set("lastEntry", last);
        return toJson(params);
    };
    const std::vector<std::string> pauseAt = {"TARNWICK_HELPER_UPDATE_PAUSE_FIFO=" + helper.path("pause")};
    const struct {
        const char* point;
        bool whole;
    } cases[] = {{"before-commit", false}, {"after-commit", true}, {"mid-drop", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        // The old release, whatever the case before left.
        helper.stop();
        fs::remove_all(helper.path("prefix/share/tarnwick"));
        fs::remove_all(helper.path("prefix/lib/tarnwick"));
        helper.writeFile("prefix/share/tarnwick/old.txt", "old");
        helper.writeFile("prefix/lib/tarnwick/core.txt", "old lib");
        helper.writeFile("prefix/bin/TarnwickDashboard", "old dashboard", 0755);
        helper.writeFile("prefix/bin/Tarnwick", oldProgram, 0755);
        ASSERT_TRUE(helper.start(pauseAt));

        const std::string id = std::string("killed-") + c.point;
        auto app = helper.requestAsHeld(kOtherUid, kOtherGid, entry(id, entries[0], false));
        ASSERT_EQ(app->reply(), R"({"success":true,"message":"Entry installed"})");
        for (const char* name : {entries[1], entries[2]})
            ASSERT_EQ(
                helper.requestJsonAs(kOtherUid, kOtherGid, entry(id, name, false)).boolMember("success"),
                true);
        // The last entry stops at the point, and the helper is killed there.
        const std::string fifoPath = helper.path("pause-") + c.point;
        ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);
        auto last = std::async(std::launch::async, [&] {
            return helper.requestAs(kOtherUid, kOtherGid, entry(id, entries[3], true));
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int fifo = -1;
        while ((fifo = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(5)); // re-check interval, not a timing guess
        ASSERT_GE(fifo, 0) << "the update never reached " << c.point;
        helper.kill();
        ::close(fifo);
        ::unlink(fifoPath.c_str());
        EXPECT_EQ(last.get(), "") << "no answer from a killed helper";
        EXPECT_EQ(helper.exists("state/update_commit.json"), c.whole);

        ASSERT_TRUE(helper.start(pauseAt));
        if (c.whole) {
            EXPECT_EQ(helper.readFile("prefix/share/tarnwick/new.txt"), "new");
            EXPECT_FALSE(helper.exists("prefix/share/tarnwick/old.txt"));
            EXPECT_EQ(helper.readFile("prefix/lib/tarnwick/core.txt"), "new lib");
            EXPECT_EQ(helper.readFile("prefix/bin/TarnwickDashboard"), "new dashboard");
            EXPECT_EQ(helper.readFile("prefix/bin/Tarnwick"), "new program");
            EXPECT_NE(helper.helperLog().find(
                          "<WARN> [Helper] Update " + id +
                          " was whole when the helper stopped; removing the old copies it kept"),
                      std::string::npos);
        } else {
            EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
            EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
            EXPECT_EQ(helper.readFile("prefix/lib/tarnwick/core.txt"), "old lib");
            EXPECT_EQ(helper.readFile("prefix/bin/TarnwickDashboard"), "old dashboard");
            EXPECT_EQ(helper.readFile("prefix/bin/Tarnwick"), oldProgram);
        }
        for (const char* name : entries) {
            EXPECT_FALSE(helper.exists("prefix/" + std::string(name) + ".backup")) << name;
            EXPECT_FALSE(helper.exists("prefix/" + std::string(name) + ".updating")) << name;
        }
        EXPECT_FALSE(helper.exists("state/update_commit.json"));
    }
}

// Without its commit point an update is not finished: a record that cannot be written puts the
// update back. A record that cannot be read at the start counts as no record: the update it was
// for is put back rather than half-dropped.
TEST_F(HelperUpdateTest, AnUpdateWhoseRecordCannotBeWrittenOrReadIsPutBack) {
    helper.writeFile("release/share/tarnwick/new.txt", "new");
    helper.chownTree("release", kOtherUid, kOtherGid);
    JsonValue params = JsonValue::object();
    params.set("command", "installUpdate");
    params.set("sourcePath", helper.path("release/share/tarnwick"));
    params.set("targetPath", helper.prefix() + "/share/tarnwick");
    params.set("sourceDigest", digestOf(helper.path("release/share/tarnwick")));
    params.set("updateId", "unrecorded");
    params.set("lastEntry", true);
    fs::remove_all(helper.path("state"));
    helper.writeFile("state", "a file where the state folder belongs");
    const JsonValue reply = helper.requestJsonAs(kOtherUid, kOtherGid, toJson(params));
    EXPECT_EQ(reply.boolMember("success"), false);
    EXPECT_EQ(reply.stringMember("error").value_or("").rfind("Backup failed: " + helper.path("state"), 0), 0u)
        << toJson(reply);
    EXPECT_EQ(reply.stringArrayMember("putBack"), std::vector<std::string>{"share/tarnwick"});
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick/new.txt"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_EQ(starts(), 0);

    helper.stop();
    fs::remove(helper.path("state"));
    helper.writeFile("state/update_commit.json", "{\"updateId\": \"cut");
    fs::rename(helper.path("prefix/share/tarnwick"), helper.path("prefix/share/tarnwick.backup"));
    helper.writeFile("prefix/share/tarnwick/new.txt", "new");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.readFile("prefix/share/tarnwick/old.txt"), "old");
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_FALSE(helper.exists("state/update_commit.json"));
    EXPECT_NE(helper.helperLog().find("<ERROR> [Helper] Ignored the record of a whole update " +
                                      helper.path("state/update_commit.json")),
              std::string::npos);
}

// The new app is started only once the app that asked for the update has ended: started while
// the old one still holds its single-instance name, it would end at once.
TEST_F(HelperUpdateTest, TheAppIsStartedAgainOnlyAfterTheOldOneHasEnded) {
    const std::string source = helper.path("download/tarnwick");
    JsonValue params = JsonValue::object();
    params.set("command", "installUpdate");
    params.set("sourcePath", source);
    params.set("targetPath", helper.prefix() + "/share/tarnwick");
    params.set("sourceDigest", digestOf(source));
    auto app = helper.requestAsHeld(kOtherUid, kOtherGid, toJson(params), {"DISPLAY=:7"});
    EXPECT_EQ(app->reply(), R"({"success":true,"message":"Update successful, app will restart"})");
    ASSERT_TRUE(
        waitForFileContaining(helper.path("log/helper.log"),
                              "Relaunch waits for the app (pid " + std::to_string(app->pid()) + ") to end"));
    EXPECT_EQ(starts(), 0);
    app->release();
    ASSERT_TRUE(waitForFileContaining(helper.callsLog(), "started uid=65534 display=:7\n"));
}

// An old app that still runs long after the update (stopped, hung) is waited for, not met by a
// new one that would end at once on its taken name: the new app starts once the old one ends,
// and a wait that never ends is given up and said so.
TEST_F(HelperUpdateTest, AnOldAppThatStillRunsIsWaitedForAndAnEndlessWaitIsGivenUp) {
    const std::string source = helper.path("download/tarnwick");
    JsonValue params = JsonValue::object();
    params.set("command", "installUpdate");
    params.set("sourcePath", source);
    params.set("targetPath", helper.prefix() + "/share/tarnwick");
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the old app ends late" : "the old app never ends");
        helper.stop();
        ASSERT_TRUE(
            helper.start({std::string("TARNWICK_HELPER_RELAUNCH_PATIENCE_MS=") + (ends ? "500" : "200")}));
        const int startsBefore = starts();
        params.set("sourceDigest", digestOf(source));
        auto app = helper.requestAsHeld(kOtherUid, kOtherGid, toJson(params), {"DISPLAY=:7"});
        ASSERT_EQ(app->reply(), R"({"success":true,"message":"Update successful, app will restart"})");
        const std::string pid = std::to_string(app->pid());
        if (ends) {
            ASSERT_TRUE(waitForFileContaining(
                helper.path("log/helper.log"),
                "<WARN> [Helper] The app (pid " + pid +
                    ") still runs 0.5 s after the update; the new one starts once it has ended"));
            EXPECT_EQ(starts(), startsBefore);
            app->release();
            ASSERT_TRUE(waitForFileContaining(helper.path("log/helper.log"), "App relaunched"));
            // The log line follows the spawn; the started program writes its own line a moment later.
            ASSERT_TRUE(waitForFileContaining(helper.callsLog(), "started uid=65534 display=:7\n"));
            EXPECT_EQ(starts(), startsBefore + 1);
        } else {
            ASSERT_TRUE(waitForFileContaining(helper.path("log/helper.log"),
                                              "<ERROR> [Helper] Failed to relaunch: The app (pid " + pid +
                                                  ") still runs 3 s after the update, and a new one cannot "
                                                  "start beside it"));
            EXPECT_EQ(starts(), startsBefore);
            EXPECT_EQ(helper.helperLog().find("App relaunched"), std::string::npos);
        }
    }
}
