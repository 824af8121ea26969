// Programs the helper starts begin with no signal blocked and none ignored, whichever of its
// threads starts them: a program that inherits a blocked SIGTERM cannot be ended in order.
#include "common/treedigest/TreeDigest.h"
#include "tests/helper/HelperHarness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

using namespace tarnwick::helper;
using namespace tarnwick::helper::test;
namespace fs = std::filesystem;

namespace {

// Makes the helper start three programs through two requests and compares the signal masks each
// one began with to this text. startKernel yields the core, whose masks are read from outside
// through /proc by signalsOf(); installUpdate yields the pkcheck tool and the relaunched app,
// which are scripts from recorder() that write their own masks to the shared calls log. All files
// and their owners must be in place before the requests, and root is needed to act as the other
// user.
constexpr const char* kNoSignals = "SigBlk:0000000000000000 SigIgn:0000000000000000";

// A shell script that appends "<name> SigBlk:<mask> SigIgn:<mask>" of its own process.
std::string recorder(const std::string& name, const std::string& log, const std::string& then = {}) {
    // $$ is the script's own shell, not the grep started inside it. The first tr drops the tab
    // after each colon and the second joins the two lines, which leaves a space at the end of the
    // record.
    return "#!/bin/sh\necho \"" + name + " $(grep -E '^Sig(Blk|Ign):' /proc/$$/status | tr -d '\\t' | " +
           "tr '\\n' ' ')\" >> " + log + "\n" + then;
}

// The same two lines of a running process.
std::string signalsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string found;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
            // The kernel writes a tab after the colon. Without it the line has the form used in
            // kNoSignals.
            line.erase(std::remove(line.begin(), line.end(), '\t'), line.end());
            found += (found.empty() ? "" : " ") + line;
        }
    // Empty if the process is already gone, which then fails the comparison.
    return found;
}

} // namespace

TEST(HelperChildSignalsTest, EveryProgramStartsWithNoSignalBlockedOrIgnored) {
    if (!HelperHarness::canSwitchUsers())
        GTEST_SKIP() << "needs root to act as another user";
    HelperHarness helper;
    helper.writeFile("users", "65534\n");
    const std::string log = helper.callsLog();
    // A tool (pkcheck, asked because the installation is root's) and the relaunched app.
    helper.writeTool("pkcheck", recorder("tool", log, "exit 0\n"));
    helper.writeFile("prefix/bin/Tarnwick", recorder("app", log), 0755);
    helper.writeFile("prefix/share/tarnwick/old.txt", "old");
    helper.writeFile("download/tarnwick/new.txt", "new", 0600);
    helper.chownTree("download", kOtherUid, kOtherGid);
    // The user's core.
    const std::string data = helper.userDataDir();
    helper.writeFile("home/.local/share/tarnwick/work/config.yaml", "mixed-port: 7890\n");
    helper.writeFile("home/.local/share/tarnwick/logs/.keep", "");
    fs::create_directories(helper.path("run/tarnwick"));
    fs::create_directories(data + "/core");
    fs::copy_file(TARNWICK_HELPER_FAKE_CORE, data + "/core/mihomo");
    ::chmod((data + "/core/mihomo").c_str(), 0755);
    // Done after all files are written, because the test runs as root and would otherwise leave
    // root-owned files in the user's folders.
    helper.chownTree("home", kOtherUid, kOtherGid);
    helper.chownTree("run", kOtherUid, kOtherGid);
    ASSERT_TRUE(helper.start());

    JsonValue start = JsonValue::object();
    start.set("command", "startKernel");
    start.set("executablePath", data + "/core/mihomo");
    start.set("arguments", JsonValue::Array{"-d", data + "/work", "-ext-ctl-unix",
                                            helper.runtimeDir() + "/tarnwick/tarnwick.sock", "-f",
                                            data + "/work/config.yaml"});
    start.set("workDirectory", data + "/work");
    start.set("logFile", data + "/logs/mihomo.log");
    const JsonValue started = helper.requestJsonAs(kOtherUid, kOtherGid, toJson(start));
    const auto core = started.integerMember("pid");
    ASSERT_TRUE(core.has_value()) << toJson(started);
    // "ready" proves that the core itself is running. Read earlier, /proc might still show the
    // child before it became the core.
    ASSERT_TRUE(waitForFileContaining(data + "/logs/mihomo.log", "ready\n"));
    // Must be read while the core lives, since its /proc entry goes away with it; the kill comes
    // after.
    const std::string coreSignals = "core " + signalsOf(static_cast<pid_t>(*core));
    ::kill(static_cast<pid_t>(*core), SIGKILL);

    JsonValue update = JsonValue::object();
    update.set("command", "installUpdate");
    update.set("sourcePath", helper.path("download/tarnwick"));
    update.set("targetPath", helper.prefix() + "/share/tarnwick");
    // Computed once the download folder is complete, as a later change to it would no longer match
    // the digest.
    update.set("sourceDigest", tarnwick::treedigest::digestOf(helper.path("download/tarnwick")));
    const JsonValue installed = helper.requestJsonAs(kOtherUid, kOtherGid, toJson(update));
    ASSERT_EQ(installed.boolMember("success"), true) << toJson(installed);
    // The app writes its record on its own time, possibly after the reply, so the log is awaited
    // before it is read.
    ASSERT_TRUE(waitForFileContaining(log, "app "));

    // The tool's record comes first in the log because pkcheck is asked before the update is
    // installed and the app relaunched. A missing record becomes an empty string, which fails its
    // comparison instead of reading past the end.
    const struct {
        const char* program;
        std::string masks;
    } programs[] = {
        {"core", coreSignals},
        {"tool", helper.toolCalls().size() > 0 ? helper.toolCalls()[0] : ""},
        {"app", helper.toolCalls().size() > 1 ? helper.toolCalls()[1] : ""},
    };
    for (const auto& p : programs) {
        const std::string expected = p.program + std::string(" ") + kNoSignals;
        // Only as much as expected is compared, because the scripts' records end in an extra
        // space.
        EXPECT_EQ(p.masks.substr(0, expected.size()), expected) << p.masks;
    }
}
