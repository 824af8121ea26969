#include "common/async/SerialWorker.h"
#include "tests/support/TaskRunner.h"

#include <QSemaphore>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using tarnwick::async::CancelledError;
using tarnwick::async::SerialWorker;
using tarnwick::test::runTask;

TEST(SerialWorker, RunsOnWorkerAndResumesOnCallerThread) {
    SerialWorker worker("test-worker");
    QThread* main = QThread::currentThread();
    auto task = [](SerialWorker* w, QThread* mainThread) -> QCoro::Task<bool> {
        QThread* ranOn = co_await w->run([] { return QThread::currentThread(); });
        co_return ranOn != mainThread&& ranOn == w->thread() && QThread::currentThread() == mainThread;
    };
    EXPECT_TRUE(runTask(task(&worker, main)));
}

TEST(SerialWorker, RethrowsOnCallerThread) {
    SerialWorker worker("test-worker");
    auto task = [](SerialWorker* w) -> QCoro::Task<QThread*> {
        try {
            co_await w->run([]() -> int { throw std::runtime_error("fail"); });
        } catch (const std::runtime_error&) {
            co_return QThread::currentThread();
        }
        co_return nullptr;
    };
    EXPECT_EQ(runTask(task(&worker)), QThread::currentThread());
}

TEST(SerialWorker, CallsRunOneAtATimeInSubmissionOrder) {
    SerialWorker worker("test-worker");
    auto order = std::make_shared<std::vector<int>>();
    auto inside = std::make_shared<std::atomic<int>>(0);
    auto overlap = std::make_shared<std::atomic<bool>>(false);
    auto one = [](SerialWorker* w, int n, std::shared_ptr<std::vector<int>> o,
                  std::shared_ptr<std::atomic<int>> in,
                  std::shared_ptr<std::atomic<bool>> ov) -> QCoro::Task<void> {
        co_await w->run(
            [](int value, std::shared_ptr<std::vector<int>> seen, std::shared_ptr<std::atomic<int>> running,
               std::shared_ptr<std::atomic<bool>> overlapped) {
                if (running->fetch_add(1) != 0)
                    overlapped->store(true);
                seen->push_back(value);
                running->fetch_sub(1);
            },
            n, o, in, ov);
    };
    auto all = [&]() -> QCoro::Task<void> {
        auto a = one(&worker, 1, order, inside, overlap);
        auto b = one(&worker, 2, order, inside, overlap);
        auto c = one(&worker, 3, order, inside, overlap);
        co_await std::move(a);
        co_await std::move(b);
        co_await std::move(c);
    };
    runTask(all());
    EXPECT_FALSE(overlap->load());
    EXPECT_EQ(*order, (std::vector<int>{1, 2, 3}));
}

// The worker goes while one call runs and another waits behind it: the running one ends with its
// result, the waiting one never runs, and its caller is not left suspended for good: it resumes
// on its own thread, after the destructor, with CancelledError. Until each caller has resumed,
// its call counts as awaiting resume (what test programs drain before they end).
TEST(SerialWorker, CallStillQueuedWhenTheWorkerGoesResumesItsCallerCancelled) {
    struct Seen {
        std::atomic<bool> ran{false};
        bool resumed = false;
        bool cancelled = false;
        QThread* resumedOn = nullptr;
    };
    auto worker = std::make_unique<SerialWorker>("stopping-worker");
    auto entered = std::make_shared<QSemaphore>();
    auto seen = std::make_shared<Seen>();
    auto running = [](SerialWorker* w, std::shared_ptr<QSemaphore> in) -> QCoro::Task<int> {
        co_return co_await w->run(
            [](std::shared_ptr<QSemaphore> s) {
                s->release();
                // Busy until the worker is told to stop, so the call behind this one is still
                // queued when it stops.
                while (!QThread::currentThread()->isInterruptionRequested())
                    QThread::yieldCurrentThread();
                return 1;
            },
            in);
    };
    auto queued = [](SerialWorker* w, std::shared_ptr<Seen> s) -> QCoro::Task<void> {
        try {
            co_await w->run([](std::shared_ptr<Seen> flag) { flag->ran = true; }, s);
        } catch (const CancelledError&) {
            s->cancelled = true;
        }
        s->resumed = true;
        s->resumedOn = QThread::currentThread();
    };

    const int outBefore = SerialWorker::callsAwaitingResume();
    auto first = running(worker.get(), entered);
    entered->acquire();
    auto second = queued(worker.get(), seen);
    EXPECT_EQ(SerialWorker::callsAwaitingResume(), outBefore + 2);
    worker.reset();

    EXPECT_FALSE(seen->resumed); // not inside the destructor, where its owner may be half gone
    EXPECT_EQ(SerialWorker::callsAwaitingResume(), outBefore + 2);
    EXPECT_EQ(runTask(std::move(first)), 1);
    runTask(std::move(second), std::chrono::seconds(5));
    EXPECT_EQ(SerialWorker::callsAwaitingResume(), outBefore);
    EXPECT_TRUE(seen->resumed);
    EXPECT_TRUE(seen->cancelled);
    EXPECT_FALSE(seen->ran.load());
    EXPECT_EQ(seen->resumedOn, QThread::currentThread());
}

// What a call posts runs on the worker once the call has returned, before the calls behind it;
// what is still posted when the worker goes is destroyed unrun.
TEST(SerialWorker, PostedWorkRunsAfterTheCallThatPostedItOrIsDroppedWithTheWorker) {
    struct Seen {
        std::mutex mutex;
        std::vector<QString> steps;
        QThread* postedRanOn = nullptr;
        void note(const QString& step) {
            std::lock_guard lock(mutex);
            steps.push_back(step);
        }
    };
    auto worker = std::make_unique<SerialWorker>("posting-worker");
    auto seen = std::make_shared<Seen>();
    auto calls = [](SerialWorker* w, std::shared_ptr<Seen> s) -> QCoro::Task<void> {
        co_await w->run(
            [](SerialWorker* self, std::shared_ptr<Seen> state) {
                self->post([state] {
                    state->postedRanOn = QThread::currentThread();
                    state->note(QStringLiteral("posted"));
                });
                state->note(QStringLiteral("call returns"));
            },
            w, s);
        co_await w->run([](std::shared_ptr<Seen> state) { state->note(QStringLiteral("next call")); }, s);
    };
    runTask(calls(worker.get(), seen));
    EXPECT_EQ(seen->steps, (std::vector<QString>{QStringLiteral("call returns"), QStringLiteral("posted"),
                                                 QStringLiteral("next call")}));
    EXPECT_EQ(seen->postedRanOn, worker->thread());

    // Posted behind a call that runs until the worker is told to stop.
    auto entered = std::make_shared<QSemaphore>();
    auto busy = [](SerialWorker* w, std::shared_ptr<QSemaphore> in) -> QCoro::Task<void> {
        co_await w->run(
            [](std::shared_ptr<QSemaphore> s) {
                s->release();
                while (!QThread::currentThread()->isInterruptionRequested())
                    QThread::yieldCurrentThread();
            },
            in);
    };
    auto running = busy(worker.get(), entered);
    entered->acquire();
    auto held = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<std::atomic<bool>> kept = held;
    worker->post([held] { held->store(true); });
    held.reset();
    worker.reset();
    EXPECT_TRUE(kept.expired());
    runTask(std::move(running));
}
