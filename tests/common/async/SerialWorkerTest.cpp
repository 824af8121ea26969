#include "common/async/SerialWorker.h"
#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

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
            [](int n, std::shared_ptr<std::vector<int>> o, std::shared_ptr<std::atomic<int>> in,
               std::shared_ptr<std::atomic<bool>> ov) {
                if (in->fetch_add(1) != 0)
                    ov->store(true);
                o->push_back(n);
                in->fetch_sub(1);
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
