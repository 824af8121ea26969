// Who may use the helper: the users file and the decision on given credentials.
#include "helper/PeerCheck.h"
#include "helper/UserContext.h"

#include "tests/helper/UsersFileLines.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper;

// These tests follow the decision on who may connect from both sides. `parseAllowedUsers` and
// `loadAllowedUsers` turn the users file into `AllowedUsers`, `peerCredentials` reads who is at
// the other end of a socket, and `isPeerAllowed` brings the two together. Whatever can't be read
// as a whole uid must end up admitting nobody, so many cases are near misses: half-written lines,
// numbers too large for `uid_t`, files that are not regular.
TEST(PeerCheckTest, ParsesOneUidPerLineAndSetsAsideTheRest) {
    const AllowedUsers allowed =
        parseAllowedUsers("# installed by install-helper.sh\n1000\n  1001 \r\n\nabc\n-5\n"
                          "4294967295\n12x\n99999999999\n");
    EXPECT_EQ(allowed.uids, (std::vector<uid_t>{1000, 1001}));
    // 4294967295 fits into 32 bits but equals `(uid_t)-1`, which system calls use for "no uid".
    // Blank lines and comments are in neither list.
    EXPECT_EQ(allowed.rejectedLines,
              (std::vector<std::string>{"abc", "-5", "4294967295", "12x", "99999999999"}));
}

TEST(PeerCheckTest, ALastLineWithoutItsLineFeedIsNeverAUid) {
    const struct {
        std::string text;
        std::vector<uid_t> uids;
        std::optional<std::string> unterminated;
    } cases[] = {
        {"1000\n1002\n", {1000, 1002}, std::nullopt},
        // "100" of "1002" caught half-written must not admit uid 100.
        {"1000\n100", {1000}, "100"},
        {"100", {}, "100"},
        {"1000\n# comment", {1000}, "# comment"},
        {"", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const AllowedUsers allowed = parseAllowedUsers(c.text);
        EXPECT_EQ(allowed.uids, c.uids);
        // The unfinished text is reported separately, even when it is a comment. Empty input has
        // no such line.
        EXPECT_EQ(allowed.unterminatedLine, c.unterminated);
        // The peer is pid 1, uid 100, gid 100. No case lists a complete line `100`, so uid 100 has
        // to be refused in all of them.
        EXPECT_FALSE(isPeerAllowed({1, 100, 100}, allowed));
    }
}

TEST(PeerCheckTest, ReadsEachLineOfTheSharedTableAsTheInstallScriptMust) {
    for (const auto& line : tarnwick::helper::test::kUsersFileLines) {
        SCOPED_TRACE(line.text);
        const AllowedUsers allowed = parseAllowedUsers(std::string(line.text) + "\n");
        if (line.accepted)
            EXPECT_EQ(allowed.uids, (std::vector<uid_t>{static_cast<uid_t>(line.names)}));
        else
            EXPECT_TRUE(allowed.uids.empty());
    }
}

TEST(PeerCheckTest, AllowsRootAndListedUsersOnly) {
    const AllowedUsers allowed = parseAllowedUsers("1000\n");
    // Credentials are given as pid, uid, gid. Root gets in although the file lists only 1000, and
    // a gid of 1000 does not help a peer whose uid is 1001.
    const struct {
        const char* name;
        PeerCredentials peer;
        bool allowed;
    } cases[] = {
        {"root", {100, 0, 0}, true},
        {"listed user", {100, 1000, 1000}, true},
        {"other user", {100, 1001, 1000}, false},
        {"listed gid is not a listed uid", {100, 1001, 1000}, false},
        {"nobody", {100, 65534, 65534}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPeerAllowed(c.peer, allowed), c.allowed);
    }
}

TEST(PeerCheckTest, AMissingFileOrOneThatIsNotRegularAllowsOnlyRoot) {
    tarnwick::test::TempDir temp;
    ASSERT_EQ(::mkfifo(temp.filePath("fifo").toLocal8Bit().constData(), 0644), 0);
    // `.` is the temporary folder itself, so the three names stand for no file, a directory and a
    // FIFO.
    for (const char* name : {"missing", ".", "fifo"}) {
        SCOPED_TRACE(name);
        // A FIFO would hold a blocking reader until someone writes to it.
        const AllowedUsers allowed = loadAllowedUsers(temp.filePath(name).toStdString());
        EXPECT_TRUE(allowed.uids.empty());
        // The reason is kept in `problem`, so a file that could not be read can be told from one
        // that lists nobody.
        EXPECT_FALSE(allowed.problem.empty());
        EXPECT_TRUE(isPeerAllowed({1, 0, 0}, allowed));
        EXPECT_FALSE(isPeerAllowed({1, 1000, 1000}, allowed));
    }
}

TEST(PeerCheckTest, CredentialsComeFromTheKernel) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Both ends of the pair belong to this process, so the peer must show the test's own uid, gid
    // and pid. The sockets are closed before the first check, so a failure leaks no descriptor.
    const auto peer = peerCredentials(fds[0]);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->gid, ::getgid());
    EXPECT_EQ(peer->pid, ::getpid());
}

// The session of a requesting process is read only while /proc shows that process as the peer's
// uid: a number past uid_t must not wrap into another uid (2^32 would read as root; found by
// fuzzing).
TEST(PeerCheckTest, RealUidOfStatusTakesOnlyAWholeUid) {
    // The first number on the `Uid:` line is the real uid. With 70 leading zeros the value is
    // still 2^32, so stripping or counting digits must not let it through. A sign, letters or a
    // missing line give no uid at all, never 0, which would be root.
    const std::pair<std::string, std::optional<uid_t>> cases[] = {
        {"Name:\tx\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\n", 1000},
        {"Name:\tx\nUid:\t0\t0\t0\t0\n", 0},
        {"Name:\tx\nUid:\t4294967296\t0\t0\t0\n", std::nullopt},
        {"Name:\tx\nUid:\t469490067295\n", std::nullopt},
        {"Name:\tx\nUid:\t-1\n", std::nullopt},
        {"Name:\tx\nUid:" + std::string(70, '0') + "4294967296\n", std::nullopt},
        {"Name:\tx\nUid:\tabc\n", std::nullopt},
        {"Name:\tx\nGid:\t1000\n", std::nullopt},
    };
    for (const auto& [status, uid] : cases)
        EXPECT_EQ(realUidOfStatus(status), uid) << status;
}
