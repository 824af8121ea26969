// The relaunch after an update: an app that ends as soon as it started is not called relaunched.
#include "helper/RelaunchScheduler.h"

#include "tests/support/TempDir.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace tarnwick::helper;
using namespace std::chrono_literals;

namespace {

// Runs small shell scripts as the relaunched app through a RelaunchScheduler and judges the
// outcome by the helper's log. Each case writes its script into its own temporary folder,
// schedules it and polls the log for the expected line. The log is read once more after the
// scheduler is destroyed, to check that one verdict is there and the other is not.
std::string readSchedulerLog(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log once it holds `line`, or as it is after 20 s.
std::string logOnceItHolds(const std::string& path, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string text = readSchedulerLog(path);
    while (text.find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        text = readSchedulerLog(path);
    }
    return text;
}

TEST(RelaunchScheduler, SaysWhetherTheNewAppStillRunsOrEndedAtOnce) {
    struct RelaunchCase {
        const char* name;
        const char* script;
        const char* logged;
    };
    // `$$` is the shell's own process id, so the third script dies by a signal instead of exiting
    // with a status. With `exec` the started process itself becomes `sleep`, with no shell in
    // between.
    const RelaunchCase cases[] = {
        {"fails", "exit 1", "<ERROR> [Helper] The relaunched app ended at once (status 1)"},
        {"refused", "exit 0", "<ERROR> [Helper] The relaunched app ended at once (status 0)"},
        {"killed", "kill -9 $$", "<ERROR> [Helper] The relaunched app ended at once (signal 9)"},
        // Runs on past the watch: relaunched.
        {"runs", "exec sleep 3", "<INFO> [Helper] App relaunched"},
    };
    for (const RelaunchCase& c : cases) {
        SCOPED_TRACE(c.name);
        tarnwick::test::TempDir dir;
        const std::string app = dir.filePath("Tarnwick").toStdString();
        {
            // The stream must be closed before the script is started: Linux refuses to execute a
            // file that is still open for writing.
            std::ofstream out(app);
            out << "#!/bin/sh\n" << c.script << "\n";
        }
        ASSERT_EQ(::chmod(app.c_str(), 0755), 0);
        HelperLog log(dir.filePath("log").toStdString(), nullptr);
        {
            RelaunchScheduler relaunch(log, 0ms, 1min, 500ms);
            SpawnRequest request;
            request.executable = app;
            request.environment = {"PATH=/usr/bin:/bin"};
            request.newSession = true;
            request.detach = true;
            relaunch.schedule(std::move(request));
            const std::string text = logOnceItHolds(log.logPath(), c.logged);
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        const std::string text = readSchedulerLog(log.logPath());
        // Both sides are booleans: for "runs" the text is found and the name matches, so false
        // equals false.
        EXPECT_EQ(text.find("App relaunched") == std::string::npos, std::string(c.name) != "runs") << text;
        EXPECT_EQ(text.find("ended at once") == std::string::npos, std::string(c.name) == "runs") << text;
    }
}

} // namespace
