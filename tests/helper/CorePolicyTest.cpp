// The trusted-core rule and the shape of the core's command line, on given user folders.
#include "helper/CorePolicy.h"
#include "helper/HelperError.h"

#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper;
namespace fs = std::filesystem;

namespace {

// Calls openTrustedExecutable, checkCoreArguments and checkLogPath directly, with no helper
// process running. SetUp builds a user's data folder holding an executable script as the core, and
// the tests then alter one property of a path, file or argument list at a time. refusal() turns
// the outcome of a check into text, so a pass and a refusal can be compared in the same way. Where
// ownership decides, the expectation depends on whether the test runs as root.
class CorePolicyTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = temp.path().toStdString();
        // Taken from the test process, so that files the fixture creates normally belong to the
        // user the policy is asked about.
        user.uid = ::getuid();
        user.gid = ::getgid();
        user.dataDir = root + "/share/tarnwick";
        user.runtimeDir = root + "/run";
        fs::create_directories(user.dataDir + "/core");
        writeExecutable(user.dataDir + "/core/mihomo", 0755);
    }

    static void writeExecutable(const std::string& path, mode_t mode) {
        // An ofstream does not create folders, so the parent has to exist before the file is
        // opened.
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before its mode is changed.
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), mode);
    }

    // Returns the text of the SecurityError, or "allowed" if the check returns normally. Other
    // exceptions are not caught and fail the test, so a broken setup cannot pass for a refusal.
    static std::string refusal(const std::function<void()>& check) {
        try {
            check();
        } catch (const SecurityError& e) {
            return e.description();
        }
        return "allowed";
    }

    tarnwick::test::TempDir temp;
    std::string root;
    UserContext user;
};

} // namespace

TEST_F(CorePolicyTest, UserCoreInTheDataFolderIsTrusted) {
    const TrustedExecutable core = openTrustedExecutable(user.dataDir + "/core/mihomo", user);
    // The result carries an open descriptor as well as a reason, so the caller can go on with the
    // file that was judged.
    EXPECT_GE(core.fd(), 0);
    EXPECT_EQ(core.reason(), "User-provided kernel (no signature required)");
}

TEST_F(CorePolicyTest, UserCoreRefusals) {
    ::chmod((user.dataDir + "/core/mihomo").c_str(), 0644);
    // Mode 0644 has no execute bit for anyone, so this refusal comes out the same when the test
    // runs as root.
    EXPECT_EQ(refusal([&] { openTrustedExecutable(user.dataDir + "/core/mihomo", user); }),
              "User kernel not executable");
    // The right ending on a path that is really somewhere else.
    writeExecutable(root + "/other/tarnwick/core/mihomo", 0755);
    // The file exists and is executable, which leaves its place as the reason for the refusal.
    EXPECT_EQ(refusal([&] { openTrustedExecutable(root + "/other/tarnwick/core/mihomo", user); }),
              "User kernel outside the data folder: " + root + "/other/tarnwick/core/mihomo");
    // No file is created here: the ending bin/mihomo fits neither kind of core, and the message
    // differs from the one for a misplaced user core.
    EXPECT_EQ(refusal([&] { openTrustedExecutable(root + "/bin/mihomo", user); }),
              "Path not allowed: " + root + "/bin/mihomo");
    // A core owned by someone who is neither the user nor root.
    if (::geteuid() == 0) {
        ::chmod((user.dataDir + "/core/mihomo").c_str(), 0755);
        // Giving a file away needs root, hence the guard. The execute bits were put back first,
        // because 0644 from above would be refused for another reason.
        ASSERT_EQ(::chown((user.dataDir + "/core/mihomo").c_str(), 4242, 4242), 0);
        EXPECT_EQ(refusal([&] { openTrustedExecutable(user.dataDir + "/core/mihomo", user); }),
                  "User kernel not owned by the user or root");
    }
}

TEST_F(CorePolicyTest, BundledCoreMustBeRootOwnedAndOnlyRootWritable) {
    const std::string bundled = root + "/prefix/lib/tarnwick/mihomo";
    writeExecutable(bundled, 0755);
    if (::geteuid() == 0) {
        // Files made by a root test run belong to root, and 0755 leaves writing to the owner.
        EXPECT_EQ(openTrustedExecutable(bundled, user).reason(), "Trusted kernel (owned by root)");
        ::chmod(bundled.c_str(), 0757);
        // The last digit of 0757 is 4+2+1, so users outside the group may write although the owner
        // is still root.
        EXPECT_EQ(refusal([&] { openTrustedExecutable(bundled, user); }),
                  "Path matched but kernel not trusted: writable by others than root");
    } else {
        // Without root the file belongs to the test user, so ownership is what fails here.
        EXPECT_EQ(refusal([&] { openTrustedExecutable(bundled, user); }),
                  "Path matched but kernel not trusted: not owned by root");
    }
    // A link named like the bundled core that leads to another program.
    fs::create_directories(root + "/trick/lib/tarnwick");
    fs::create_symlink("/bin/sh", root + "/trick/lib/tarnwick/mihomo");
    // Only the beginning is compared, since /bin/sh may itself be a link and the resolved name
    // differs between systems. rfind with position 0 yields 0 exactly when the text starts with
    // the prefix.
    EXPECT_EQ(refusal([&] {
                  openTrustedExecutable(root + "/trick/lib/tarnwick/mihomo", user);
              }).rfind("Path matched but kernel not trusted: resolves to ", 0),
              0u);
}

TEST_F(CorePolicyTest, CommandLineAndLogPathMustStayInTheUsersFolders) {
    const std::string d = user.dataDir;
    // The path through ".." begins with the data folder's text but leads to root + "/etc/passwd",
    // so a plain prefix comparison would let it pass. The -t case has a path inside the data
    // folder, which makes the flag itself the reason.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string result;
    } cases[] = {
        {"the usual start",
         {"-d", d + "/work", "-ext-ctl-unix", root + "/run/tarnwick/tarnwick.sock", "-f",
          d + "/work/config.yaml"},
         "allowed"},
        {"no arguments", {}, "allowed"},
        {"config through ..",
         {"-f", d + "/../../etc/passwd"},
         "Argument path not allowed: " + d + "/../../etc/passwd"},
        {"relative path", {"-d", "work"}, "Argument path not allowed: work"},
        {"test mode flag", {"-t", d + "/work/config.yaml"}, "Argument not allowed: -t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal([&] { checkCoreArguments(c.arguments, user); }), c.result);
    }
    EXPECT_EQ(refusal([&] { checkLogPath(d + "/logs/mihomo.log", user); }), "allowed");
    // The data folder itself is no log file: the path has to lie below it.
    EXPECT_EQ(refusal([&] { checkLogPath(d, user); }), "Log path not allowed: " + d);
    // The runtime folder is fine for the socket argument, yet not for a log.
    EXPECT_EQ(refusal([&] { checkLogPath(root + "/run/x.log", user); }),
              "Log path not allowed: " + root + "/run/x.log");
}

TEST_F(CorePolicyTest, WithoutARuntimeFolderTheFallbackSocketFolderCounts) {
    // An empty runtimeDir stands for a user without one. For uid 1000 the accepted socket is then
    // /tmp/tarnwick-1000/tarnwick.sock.
    user.runtimeDir.clear();
    const std::string fallback = "/tmp/tarnwick-" + std::to_string(user.uid) + "/tarnwick.sock";
    EXPECT_EQ(refusal([&] { checkCoreArguments({"-ext-ctl-unix", fallback}, user); }), "allowed");
    // The fallback covers the user's own folder under /tmp, not /tmp as a whole.
    EXPECT_EQ(refusal([&] {
                  checkCoreArguments({"-ext-ctl-unix", "/tmp/other.sock"}, user);
              }),
              "Argument path not allowed: /tmp/other.sock");
}
