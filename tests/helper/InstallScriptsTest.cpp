// install-helper.sh and uninstall-helper.sh, run below a temporary root with a fake systemctl.
#include "tests/helper/HelperHarness.h"
#include "tests/helper/UsersFileLines.h"

#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper::test;

namespace {

// Each test runs the real shell scripts as a child process of `/bin/sh` and then checks what they
// left below the temporary root: files, modes, messages and the recorded `systemctl` calls.
// `SetUp` puts the fake `systemctl`, the helper binary and the unit file in place, and `run`
// points the scripts at them through environment variables. `install` is `run` with a chosen
// installing uid. `run` leaves the script's output in `lastOutput` and `lastErrors`, so these
// describe the latest finished run only. The call log and the root build up over a test, so a
// second script run sees what the first one did.
class InstallScriptsTest : public ::testing::Test {
protected:
    // `GTEST_SKIP` returns from here and keeps the test body from running, so without root nothing
    // is set up or checked.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the scripts install root-owned files";
        // Fails the verbs named by fail-<verb> files, as systemctl would, with its own line only.
        helper.writeTool("systemctl",
                         "#!/bin/sh\necho \"systemctl $*\" >> " + helper.callsLog() + "\n[ -e '" +
                             helper.path("fail-") +
                             "'\"$1\" ] && { echo \"Failed to $1 unit\" >&2; exit 1; }\nexit 0\n");
        // The real helper: the script asks it which uids the users file already lists.
        std::filesystem::create_directories(helper.path("build"));
        std::filesystem::copy_file(TARNWICK_HELPER_BINARY, helper.path("build/com.tarnwick.helper"));
        // Installed beside the helper, so the script takes the unit from there.
        std::filesystem::copy_file(TARNWICK_RESOURCES_DIR "/com.tarnwick.helper.service",
                                   helper.path("build/com.tarnwick.helper.service"));
    }
    // The fake `systemctl` tests only whether the file exists, so empty content is enough. The
    // verb goes on failing until the test unlinks the file, and a failed call is still written to
    // the call log, because logging comes first.
    void failVerb(const std::string& verb) const { helper.writeFile("fail-" + verb, ""); }

    // Returns the script's exit code, or -1 when it did not start or did not finish within 30
    // seconds. In the -1 case `lastOutput` and `lastErrors` keep the text of the previous run.
    int run(const std::string& script, const std::vector<std::pair<QString, QString>>& env,
            const QStringList& arguments = {}) const {
        // Starts empty instead of as a copy of the test's own environment, so the scripts see just
        // the variables set here, whoever runs the tests.
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
        environment.insert("TARNWICK_HELPER_INSTALL_ROOT", QString::fromStdString(helper.path("root")));
        environment.insert("TARNWICK_SYSTEMCTL", QString::fromStdString(helper.path("tools/systemctl")));
        environment.insert("TARNWICK_HELPER_SOURCE",
                           QString::fromStdString(helper.path("build/com.tarnwick.helper")));
        // The overrides above count only with the test's installing user.
        environment.insert("TARNWICK_HELPER_TEST_UID", "1234");
        // Inserted after the defaults because `insert` replaces an existing name:
        // `install("1000")` overrides the 1234 set above.
        for (const auto& [name, value] : env)
            environment.insert(name, value);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start("/bin/sh", QStringList{QStringLiteral(TARNWICK_RESOURCES_DIR "/") +
                                             QString::fromStdString(script)} +
                                     arguments);
        if (!process.waitForFinished(30000))
            return -1;
        lastOutput = process.readAllStandardOutput().toStdString();
        lastErrors = process.readAllStandardError().toStdString();
        return process.exitCode();
    }

    int install(const QString& uid) const {
        return run("install-helper.sh", {{"TARNWICK_HELPER_TEST_UID", uid}});
    }

    // The mask 07777 drops the file type and keeps the permission bits with setuid, setgid and
    // sticky, so a stray special bit fails a comparison with 0755. A missing path gives 0, which
    // matches no expected mode.
    mode_t modeOf(const std::string& relative) const {
        struct stat st {};
        return ::stat(helper.path(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    HelperHarness helper;
    // Mutable because `run` is const yet has to hand back the script's text beside its exit code.
    mutable std::string lastOutput;
    mutable std::string lastErrors;
};

} // namespace

TEST_F(InstallScriptsTest, InstallsHelperUnitFoldersAndTheInstallingUser) {
    ASSERT_EQ(install("1234"), 0) << lastErrors;
    EXPECT_EQ(helper.readFile("root/usr/local/libexec/tarnwick/com.tarnwick.helper"),
              helper.readFile("build/com.tarnwick.helper"));
    // Modes are compared exactly, so the result must not depend on the umask the tests run under.
    const struct {
        const char* path;
        mode_t mode;
    } modes[] = {
        {"root/usr/local/libexec/tarnwick/com.tarnwick.helper", 0755},
        {"root/etc/systemd/system/com.tarnwick.helper.service", 0644},
        {"root/etc/tarnwick/helper-users", 0644},
        {"root/var/lib/tarnwick", 0755},
        {"root/var/log/tarnwick", 0755},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.path);
        EXPECT_EQ(modeOf(m.path), m.mode);
    }
    EXPECT_EQ(helper.readFile("root/etc/tarnwick/helper-users"), "1234\n");
    const std::string unit = helper.readFile("root/etc/systemd/system/com.tarnwick.helper.service");
    // The unit names the final path without the temporary root, and the line feed in the search
    // text makes sure that no argument follows the path.
    EXPECT_NE(unit.find("ExecStart=/usr/local/libexec/tarnwick/com.tarnwick.helper\n"), std::string::npos);
    EXPECT_NE(unit.find("Restart=always\n"), std::string::npos);
    // The whole log is compared, so the order counts as well: systemd has to reload before it can
    // enable and start a unit file that was just written.
    EXPECT_EQ(
        helper.toolCalls(),
        (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable com.tarnwick.helper.service",
                                  "systemctl restart com.tarnwick.helper.service"}));
}

TEST_F(InstallScriptsTest, ReinstallKeepsListedUsersAndAddsNewOnesOnce) {
    // The last line has no line feed on purpose. Appending straight to it would give `10001234`;
    // the script has to end that line first. The second run then finds 1234 listed and the third
    // finds 1000, so neither adds a line.
    helper.writeFile("root/etc/tarnwick/helper-users", "# allowed\n1000");
    ASSERT_EQ(install("1234"), 0) << lastErrors;
    ASSERT_EQ(install("1234"), 0) << lastErrors;
    ASSERT_EQ(install("1000"), 0) << lastErrors;
    EXPECT_EQ(helper.readFile("root/etc/tarnwick/helper-users"), "# allowed\n1000\n1234\n");
}

TEST_F(InstallScriptsTest, RefusesWithoutAnInstallingUser) {
    // None of these is a plain decimal number: one carries shell text after its digits, one a
    // sign, one a trailing letter.
    for (const char* uid : {"12; rm -rf /", "-1", "1x"}) {
        SCOPED_TRACE(uid);
        EXPECT_NE(install(uid), 0);
    }
    // Checked after the loop, so one look covers all three refused runs: no file was copied and
    // `systemctl` was not called.
    EXPECT_FALSE(helper.exists("root/usr/local/libexec/tarnwick/com.tarnwick.helper"));
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(InstallScriptsTest, InstallsOnlyARootOwnedHelperAndTakesNoPath) {
    // A path given on the command line is refused, whatever it names.
    EXPECT_NE(
        run("install-helper.sh", {}, {QString::fromStdString(helper.path("build/com.tarnwick.helper"))}), 0);
    EXPECT_NE(lastErrors.find("takes no arguments"), std::string::npos) << lastErrors;
    // A helper that others could have changed is not installed as root's daemon.
    for (const char* relative : {"build/com.tarnwick.helper", "build"}) {
        SCOPED_TRACE(relative);
        // Put back at the end of the round. Otherwise the second round could be refused because of
        // the still writable binary and would prove nothing about the folder.
        const mode_t before = modeOf(relative);
        ::chmod(helper.path(relative).c_str(), before | S_IWOTH);
        EXPECT_NE(install("1234"), 0);
        EXPECT_NE(lastErrors.find("can be changed by other users"), std::string::npos) << lastErrors;
        ::chmod(helper.path(relative).c_str(), before);
    }
    // The unit file comes first and is given back to root after its round, so the second round can
    // only be refused because of the binary. The binary stays with uid 1234, as no later install
    // in this test needs it.
    for (const char* relative : {"build/com.tarnwick.helper.service", "build/com.tarnwick.helper"}) {
        SCOPED_TRACE(relative);
        ::chown(helper.path(relative).c_str(), 1234, 1234);
        EXPECT_NE(install("1234"), 0);
        EXPECT_NE(lastErrors.find("does not belong to root"), std::string::npos) << lastErrors;
        if (std::string_view(relative).ends_with(".service"))
            ::chown(helper.path(relative).c_str(), 0, 0);
    }
    EXPECT_FALSE(helper.exists("root/usr/local/libexec/tarnwick/com.tarnwick.helper"));
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(InstallScriptsTest, UninstallRemovesTheServiceButKeepsSavedDnsAndLog) {
    // A full install first, so that uninstalling has something to remove. It also puts three calls
    // into the log, at indexes 0 to 2.
    ASSERT_EQ(install("1234"), 0) << lastErrors;
    helper.writeFile("root/var/lib/tarnwick/saved_dns.json", R"({"eth0":["1.1.1.1"]})");
    helper.writeFile("root/run/com.tarnwick.helper.sock", "");
    ASSERT_EQ(run("uninstall-helper.sh", {}), 0) << lastErrors;
    for (const char* gone :
         {"root/usr/local/libexec/tarnwick", "root/etc/systemd/system/com.tarnwick.helper.service",
          "root/etc/tarnwick", "root/run/com.tarnwick.helper.sock"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(helper.exists(gone));
    }
    EXPECT_TRUE(helper.exists("root/var/lib/tarnwick/saved_dns.json"));
    EXPECT_TRUE(helper.exists("root/var/log/tarnwick"));
    const auto calls = helper.toolCalls();
    // Stops the test before the indexing below could read past the end: three calls from the
    // install plus at least two from the uninstall.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[3], "systemctl disable --now com.tarnwick.helper.service");
    EXPECT_EQ(calls[4], "systemctl daemon-reload");
}

TEST_F(InstallScriptsTest, AUserIsAddedUnlessTheHelperAlreadyServesThatUid) {
    for (const auto& line : kUsersFileLines) {
        // A negative `names` marks a line that names no uid, so there is no user to install for.
        if (line.names < 0)
            continue;
        SCOPED_TRACE(line.text);
        const std::string before = std::string("# allowed\n") + line.text + "\n";
        helper.writeFile("root/etc/tarnwick/helper-users", before);
        ASSERT_EQ(install(QString::number(line.names)), 0) << lastErrors;
        // For a line naming 1000, the file must stay byte for byte the same if the helper accepts
        // that line; if not, `1000` is appended on a line of its own. `PeerCheckTest` checks the
        // parser against the same table, which keeps script and helper in agreement.
        EXPECT_EQ(helper.readFile("root/etc/tarnwick/helper-users"),
                  line.accepted ? before : before + std::to_string(line.names) + "\n");
    }
}

TEST_F(InstallScriptsTest, AFailedServiceStepIsNamedAndEndsTheInstall) {
    const struct {
        const char* verb;
        const char* says;
    } cases[] = {
        {"daemon-reload", "install-helper: failed to reload systemd (systemctl daemon-reload)"},
        {"enable", "install-helper: failed to enable the service (systemctl enable)"},
        {"restart", "install-helper: failed to start the service (systemctl restart)"},
    };
    // Each round has to remove its fail file. With `fail-daemon-reload` left behind, the `enable`
    // round would stop at the reload and report the wrong step.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verb);
        failVerb(c.verb);
        EXPECT_NE(install("1234"), 0);
        EXPECT_NE(lastErrors.find(c.says), std::string::npos) << lastErrors;
        // A failed install must not print its success message as well.
        EXPECT_EQ(lastOutput.find("installed"), std::string::npos) << lastOutput;
        ::unlink(helper.path(std::string("fail-") + c.verb).c_str());
    }
}

TEST_F(InstallScriptsTest, AnUnreadableUsersFileEndsTheInstallBeforeTheServiceIsTouched) {
    // A directory in place of the file makes reading fail even for root, whom permission bits
    // would not stop.
    std::filesystem::create_directories(helper.path("root/etc/tarnwick/helper-users"));
    EXPECT_NE(install("1234"), 0);
    EXPECT_NE(lastErrors.find("install-helper: failed to read the users file"), std::string::npos)
        << lastErrors;
    // An empty log shows that the script gave up before its first `systemctl` call, so a service
    // already running is left alone.
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(InstallScriptsTest, UninstallThatCannotStopTheServiceSaysSoAndKeepsItsFiles) {
    ASSERT_EQ(install("1234"), 0) << lastErrors;
    failVerb("disable");
    EXPECT_NE(run("uninstall-helper.sh", {}), 0);
    EXPECT_NE(lastErrors.find("uninstall-helper: failed to stop and disable the service"), std::string::npos)
        << lastErrors;
    EXPECT_EQ(lastOutput.find("removed"), std::string::npos) << lastOutput;
    // Both files have to survive a failed stop, because systemd may still be running the service
    // from them.
    EXPECT_TRUE(helper.exists("root/usr/local/libexec/tarnwick/com.tarnwick.helper"));
    EXPECT_TRUE(helper.exists("root/etc/systemd/system/com.tarnwick.helper.service"));

    // Once systemd can stop it, running the script again finishes the job; a failed reload
    // after that is reported too, and a further run completes it.
    ::unlink(helper.path("fail-disable").c_str());
    // Now `disable` succeeds and the reload after it fails, so this run ends at a later step than
    // the one before.
    failVerb("daemon-reload");
    EXPECT_NE(run("uninstall-helper.sh", {}), 0);
    EXPECT_NE(lastErrors.find("uninstall-helper: failed to reload systemd"), std::string::npos) << lastErrors;
    EXPECT_EQ(lastOutput.find("removed"), std::string::npos) << lastOutput;
    ::unlink(helper.path("fail-daemon-reload").c_str());
    // The fake `disable` succeeds no matter what is still installed, so this run checks that the
    // script copes with whatever the failed run already removed.
    EXPECT_EQ(run("uninstall-helper.sh", {}), 0) << lastErrors;
    EXPECT_NE(lastOutput.find("uninstall-helper: removed"), std::string::npos);
    EXPECT_FALSE(helper.exists("root/usr/local/libexec/tarnwick/com.tarnwick.helper"));
}
