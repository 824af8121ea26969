#pragma once
// Runs a coroutine to its end on a local event loop: the benchmarks time whole operations whose
// work hops to workers and back.

#include <QCoro/QCoroTask>
#include <QEventLoop>

namespace tarnwick::bench {

template <typename T> void runToEnd(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    auto runner = [](QCoro::Task<T> t, bool* finished, QEventLoop* l) -> QCoro::Task<void> {
        co_await std::move(t);
        *finished = true;
        l->quit();
    };
    auto running = runner(std::move(task), &done, &loop);
    if (!done)
        loop.exec();
}

} // namespace tarnwick::bench
