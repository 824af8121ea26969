// installUpdate into a fake install prefix, from a copy the requesting user owns.
#include "tests/helper/HelperHarness.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper;
using namespace tarnwick::helper::test;
namespace fs = std::filesystem;

namespace {

class HelperUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HelperHarness::canSwitchUsers())
            GTEST_SKIP() << "needs root to act as another user";
        helper.writeFile("users", "65534\n");
        // The installed application; bin/Tarnwick records who started it and how.
        helper.writeFile("prefix/share/tarnwick/old.txt", "old");
        helper.writeFile(
            "prefix/bin/Tarnwick",
            "#!/bin/sh\necho \"started uid=$(id -u) display=$DISPLAY\" >> " + helper.callsLog() + "\n", 0755);
        // The unpacked update, owned by the user.
        helper.writeFile("download/tarnwick/new.txt", "new", 0600);
        helper.writeFile("download/tarnwick/sub/deep.txt", "deep", 0600);
        fs::create_symlink("new.txt", helper.path("download/tarnwick/link"));
        helper.chownTree("download", kOtherUid, kOtherGid);
        // The administrator's word on the update, as polkit gives it: yes unless told otherwise.
        helper.writeTool("pkcheck", "#!/bin/sh\necho \"pkcheck $*\" >> " + helper.callsLog() + "\n[ -e '" +
                                        helper.path("deny") +
                                        "' ] && { echo 'Not authorized.' >&2; exit 1; }\nexit 0\n");
        ASSERT_TRUE(helper.start());
    }

    JsonValue install(const std::string& source, const std::string& target) const {
        JsonValue request = JsonValue::object();
        request.set("command", "installUpdate");
        request.set("sourcePath", source);
        request.set("targetPath", target);
        return helper.requestJsonAs(kOtherUid, kOtherGid, toJson(request), {"DISPLAY=:7"});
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
    for (const char* entry : {"prefix/share/tarnwick", "prefix/share/tarnwick/new.txt",
                              "prefix/share/tarnwick/sub", "prefix/share/tarnwick/sub/deep.txt"}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(modeOf(entry), 0755u);
    }
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.backup"));
    EXPECT_FALSE(helper.exists("prefix/share/tarnwick.updating"));

    // Started about three seconds later, as the user, in the user's display.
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
