// install-helper.sh and uninstall-helper.sh, run below a temporary root with a fake systemctl.
#include "tests/helper/HelperHarness.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::helper::test;

namespace {

class InstallScriptsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the scripts install root-owned files";
        helper.writeTool("systemctl", "#!/bin/sh\necho \"systemctl $*\" >> " + helper.callsLog() + "\n");
        helper.writeFile("build/com.tarnwick.helper", "helper binary", 0700);
    }

    int run(const std::string& script, const std::vector<std::pair<QString, QString>>& env,
            const QStringList& arguments = {}) const {
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
        environment.insert("TARNWICK_HELPER_INSTALL_ROOT", QString::fromStdString(helper.path("root")));
        environment.insert("TARNWICK_SYSTEMCTL", QString::fromStdString(helper.path("tools/systemctl")));
        for (const auto& [name, value] : env)
            environment.insert(name, value);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start("/bin/sh", QStringList{QStringLiteral(TARNWICK_RESOURCES_DIR "/") +
                                             QString::fromStdString(script)} +
                                     arguments);
        if (!process.waitForFinished(30000))
            return -1;
        lastOutput = process.readAllStandardError().toStdString();
        return process.exitCode();
    }

    int install(const QString& uid) const {
        return run("install-helper.sh", {{"PKEXEC_UID", uid}},
                   {QString::fromStdString(helper.path("build/com.tarnwick.helper"))});
    }

    mode_t modeOf(const std::string& relative) const {
        struct stat st {};
        return ::stat(helper.path(relative).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    HelperHarness helper;
    mutable std::string lastOutput;
};

} // namespace

TEST_F(InstallScriptsTest, InstallsHelperUnitFoldersAndTheInstallingUser) {
    ASSERT_EQ(install("1234"), 0) << lastOutput;
    EXPECT_EQ(helper.readFile("root/usr/local/libexec/tarnwick/com.tarnwick.helper"), "helper binary");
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
    EXPECT_NE(unit.find("ExecStart=/usr/local/libexec/tarnwick/com.tarnwick.helper\n"), std::string::npos);
    EXPECT_NE(unit.find("Restart=always\n"), std::string::npos);
    EXPECT_EQ(
        helper.toolCalls(),
        (std::vector<std::string>{"systemctl daemon-reload", "systemctl enable com.tarnwick.helper.service",
                                  "systemctl restart com.tarnwick.helper.service"}));
}

TEST_F(InstallScriptsTest, ReinstallKeepsListedUsersAndAddsNewOnesOnce) {
    helper.writeFile("root/etc/tarnwick/helper-users", "# allowed\n1000");
    ASSERT_EQ(install("1234"), 0) << lastOutput;
    ASSERT_EQ(install("1234"), 0) << lastOutput;
    ASSERT_EQ(install("1000"), 0) << lastOutput;
    EXPECT_EQ(helper.readFile("root/etc/tarnwick/helper-users"), "# allowed\n1000\n1234\n");
}

TEST_F(InstallScriptsTest, RefusesWithoutAnInstallingUser) {
    for (const char* uid : {"", "12; rm -rf /", "-1"}) {
        SCOPED_TRACE(uid);
        EXPECT_NE(install(uid), 0);
    }
    EXPECT_FALSE(helper.exists("root/usr/local/libexec/tarnwick/com.tarnwick.helper"));
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(InstallScriptsTest, UninstallRemovesTheServiceButKeepsSavedDnsAndLog) {
    ASSERT_EQ(install("1234"), 0) << lastOutput;
    helper.writeFile("root/var/lib/tarnwick/saved_dns.json", R"({"eth0":["1.1.1.1"]})");
    helper.writeFile("root/run/com.tarnwick.helper.sock", "");
    ASSERT_EQ(run("uninstall-helper.sh", {}), 0) << lastOutput;
    for (const char* gone :
         {"root/usr/local/libexec/tarnwick", "root/etc/systemd/system/com.tarnwick.helper.service",
          "root/etc/tarnwick", "root/run/com.tarnwick.helper.sock"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(helper.exists(gone));
    }
    EXPECT_TRUE(helper.exists("root/var/lib/tarnwick/saved_dns.json"));
    EXPECT_TRUE(helper.exists("root/var/log/tarnwick"));
    const auto calls = helper.toolCalls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(calls[3], "systemctl disable --now com.tarnwick.helper.service");
    EXPECT_EQ(calls[4], "systemctl daemon-reload");
}
