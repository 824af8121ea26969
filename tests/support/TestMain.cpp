/*
 * Runs the tests with the app's folders moved into a temporary home, and lets worker calls finish
 * between tests. isolateFromUserFolders() works through the environment, so it has to run before
 * anything reads those variables. runAllTests() adds a listener that processes events after each
 * test until no call awaits its resume, and turns a drain that ran out of time into a failing exit
 * code.
 */
#include "tests/support/TestMain.h"

#include "common/async/SerialWorker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include <unistd.h>

namespace tarnwick::test {

namespace {

using namespace std::chrono_literals;

bool drainWorkerCalls(std::chrono::milliseconds limit) {
    if (async::SerialWorker::callsAwaitingResume() == 0)
        return true;
    const QDeadlineTimer deadline(limit);
    // Events are processed by hand: a nested QEventLoop returns at once once anything has called
    // QCoreApplication::exit(), and the calls would then be reported without being waited for.
    QTimer tick;
    // processEvents() blocks until an event comes; the tick makes sure one does, so the count and
    // the deadline are looked at again.
    tick.start(10ms);
    while (async::SerialWorker::callsAwaitingResume() != 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return async::SerialWorker::callsAwaitingResume() == 0;
}

class WorkerCallDrain : public ::testing::EmptyTestEventListener {
public:
    bool failed() const { return failed_; }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (drainWorkerCalls(60s))
            return;
        // Stays set for the rest of the run, even if later tests drain in time.
        failed_ = true;
        std::fprintf(stderr, "%s.%s: %d worker calls still not back a minute after the test\n",
                     test.test_suite_name(), test.name(), async::SerialWorker::callsAwaitingResume());
    }

private:
    bool failed_ = false;
};

} // namespace

void isolateFromUserFolders(const QTemporaryDir& home) {
    for (const char* name : {"TARNWICK_DATA_DIR", "TARNWICK_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        qputenv(name, folder.toUtf8());
    }
    qputenv("FAKECORE_EXIT_WITH", QByteArray::number(::getpid()));
}

int runAllTests(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto* drain = new WorkerCallDrain; // owned by GoogleTest's listener list
    ::testing::UnitTest::GetInstance()->listeners().Append(drain);
    const int result = RUN_ALL_TESTS();
    // A drain that timed out is not a GoogleTest failure, so `result` alone could still be 0.
    return drain->failed() ? 1 : result;
}

} // namespace tarnwick::test
