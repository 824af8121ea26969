/*
 * Drives a ConfigFileWatcher against real files in a temporary folder while the test controls the
 * time. File events come through the Qt event loop, so the tests pump it with waitUntil; the
 * watcher's delays sit on a ManualClock and end when a test advances it. A typical test starts the
 * watch, touches the file, waits until a sleeper appears on the clock, advances the clock and
 * compares the counters the two callbacks raise. That order is needed: a clock advanced before the
 * sleeper exists does not bring the report due.
 */
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include "common/async/Clock.h"
#include "common/files/AtomicFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using namespace std::chrono_literals;
using profiles::ConfigFileWatcher;

namespace {

// Runs the event loop until `done` holds or the time is up; inotify events arrive as events.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    // This limit runs in real time, not on the manual clock, so an event that never comes fails
    // the test instead of hanging it.
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // WaitForMoreEvents blocks until something arrives; the timer wakes the loop about every
        // 10 ms so the condition and the deadline are looked at again even when no file event
        // comes.
        QTimer wake;
        wake.start(10ms);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A failed ASSERT_TRUE leaves this function but not the calling test. The file is closed, and so
// flushed, on return.
void appendTo(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.redirectAppFolders();
        profile = temp.filePath("profiles/main.yaml");
        test::TempDir::writeFile(profile, "port: 7890\n");
        watcher.onFileChanged = [this] { ++changes; };
        watcher.onFileDeleted = [this] { ++deletions; };
    }

    // Waits until the watcher has taken an event and scheduled a report on the clock.
    bool waitForPendingReport() {
        // Growth of the count is what matters: a second write finds the first one's sleeper still
        // there, so the count must go from 1 to 2. Events must not be processed between the write
        // and this call, or the new sleeper is already in `before`.
        const std::size_t before = clock.sleeperCount();
        return waitUntil([&] { return clock.sleeperCount() > before; });
    }

    // Members are destroyed in reverse order, so the watcher goes before the clock it refers to
    // and before the folder it watches.
    test::TempDir temp;
    async::ManualClock clock;
    ConfigFileWatcher watcher{clock};
    QString profile;
    int changes = 0;
    int deletions = 0;
};

// The writes come at 0 and 200 ms. At 400 ms, 200 ms after the last one, nothing is reported yet;
// at 500 ms, 300 ms after it, the one report has come.
TEST_F(WatcherTest, InPlaceWritesGiveOneReportAfterTheLastWriteSettles) {
    const test::LogCapture log;
    watcher.startWatching(profile);
    ASSERT_TRUE(watcher.isWatching());

    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(200ms);
    appendTo(profile, "b: 2\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(200ms);
    EXPECT_EQ(changes, 0) << "a write inside the quiet time pushes the report back";
    clock.advance(100ms);
    EXPECT_EQ(changes, 1);
    // The first write's timer was overtaken by the second; it must not give a report of its own
    // later.
    clock.advance(1s);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(log.matching("Config changed externally"),
              QStringList{"<INFO> [Config] Config changed externally"});
}

TEST_F(WatcherTest, WatchingTheSamePathAgainKeepsTheWatchAndItsPendingReport) {
    const test::LogCapture log;
    watcher.startWatching(profile);
    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());
    // Starting anew here would drop the pending report or log a second start; both are checked
    // below.
    watcher.startWatching(profile);
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(log.matching("Watch started: ").size(), 1);
}

TEST_F(WatcherTest, AtomicSaveIsAChangeAndTheNewFileStaysWatched) {
    watcher.startWatching(profile);

    // The save puts a new file under the same name, so a watch tied to the old file alone would
    // fall silent after it.
    files::writeFileAtomically(profile, "port: 7891\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(deletions, 0);
    EXPECT_TRUE(watcher.isWatching());

    // The replacement is watched: later edits keep being reported.
    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 2);

    // A second save shows that moving over to the replacement works more than once.
    files::writeFileAtomically(profile, "port: 7892\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(deletions, 0);
}

TEST_F(WatcherTest, OldFileMovedAwayAndNewOneWrittenIsAChange) {
    watcher.startWatching(profile);
    ASSERT_TRUE(QFile::rename(profile, profile + "~"));
    ASSERT_TRUE(waitForPendingReport()); // the grace period before a deletion report
    test::TempDir::writeFile(profile, "port: 7891\n");
    // The clock may move only after the new file is picked up; otherwise the grace period would
    // end in a deletion report.
    ASSERT_TRUE(waitUntil([&] { return watcher.isWatching(); }));
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(changes, 1);
}

TEST_F(WatcherTest, DeletionIsReportedOnceAndAReturningFileIsWatchedAgain) {
    const test::LogCapture log;
    watcher.startWatching(profile);
    ASSERT_TRUE(QFile::remove(profile));
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(changes, 0);
    // The watch is off, yet the path is remembered: the file written next is picked up without
    // another startWatching.
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_TRUE(log.contains("<INFO> [Config] Config deleted/renamed"));

    test::TempDir::writeFile(profile, "port: 7891\n");
    ASSERT_TRUE(waitUntil([&] { return watcher.isWatching(); }));
    // The return of the file counts as a change, and the earlier deletion is not reported again.
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(deletions, 1);

    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 2);
}

TEST_F(WatcherTest, OwnWriteDuringAPauseIsNotReportedAndThePauseEndsWithIt) {
    watcher.startWatching(profile);
    watcher.pauseTemporarily(profile);
    files::writeFileAtomically(profile, "port: 7891\n");
    // The clock stands still here, so the pause can end only through the event of the write
    // itself, not through its time limit.
    ASSERT_TRUE(waitUntil([&] { return !watcher.isPaused(); }));
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 0);

    clock.advance(1s);
    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 1);
}

TEST_F(WatcherTest, AWatcherThatGoesEndsItsPendingSteps) {
    {
        ConfigFileWatcher other{clock};
        other.startWatching(profile);
        other.pauseTemporarily(profile);
        // The pause's end is the one sleeper; starting a watch puts none on the clock.
        ASSERT_EQ(clock.sleeperCount(), 1u);
    }
    EXPECT_EQ(clock.sleeperCount(), 0u) << "a pause's end must not outlive its watcher";
}

TEST_F(WatcherTest, AWriteOfAnotherFileLeavesTheUsersNextEditReported) {
    // The app writes the runtime configuration, which is not watched: nothing is paused.
    watcher.startWatching(profile);
    const QString runtime = temp.filePath("work/config.yaml");
    watcher.pauseTemporarily(runtime);
    EXPECT_FALSE(watcher.isPaused());
    files::writeFileAtomically(runtime, "port: 7890\n");
    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 1);
}

TEST_F(WatcherTest, PauseEndsAfterTwoSecondsWithoutAWrite) {
    watcher.startWatching(profile);
    watcher.pauseTemporarily(profile);
    // Tests both sides of the limit: still paused at 1999 ms, over at 2000 ms.
    clock.advance(1999ms);
    EXPECT_TRUE(watcher.isPaused());
    clock.advance(1ms);
    EXPECT_FALSE(watcher.isPaused());

    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 1);
}

TEST_F(WatcherTest, ASecondPauseIsNotEndedByTheFirstOnesTimer) {
    watcher.startWatching(profile);
    watcher.pauseTemporarily(profile);
    clock.advance(1500ms);
    watcher.pauseTemporarily(profile);
    // Now at 2100 ms: the first pause's timer was due at 2000 ms, the second's is due at 1500 +
    // 2000 = 3500 ms, which the next advance reaches.
    clock.advance(600ms);
    EXPECT_TRUE(watcher.isPaused());
    clock.advance(1400ms);
    EXPECT_FALSE(watcher.isPaused());
}

TEST_F(WatcherTest, WatchingAMissingFileStopsThePreviousWatch) {
    watcher.startWatching(profile);
    appendTo(profile, "a: 1\n");
    ASSERT_TRUE(waitForPendingReport());

    // A missing file is not waited for: the watcher keeps no path at all, unlike after the
    // deletion of a file it was watching.
    watcher.startWatching(temp.filePath("profiles/missing.yaml"));
    EXPECT_FALSE(watcher.isWatching());
    EXPECT_FALSE(watcher.currentPath().has_value());
    clock.advance(ConfigFileWatcher::debounceDelay);
    EXPECT_EQ(changes, 0) << "the pending report goes with the old watch";
}

} // namespace
