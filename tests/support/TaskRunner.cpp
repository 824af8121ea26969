/*
 * Adapts a task without a result to the runTask() template, which needs a value to store.
 */
#include "tests/support/TaskRunner.h"

namespace tarnwick::test {

void runTask(QCoro::Task<void> task, std::chrono::milliseconds limit) {
    auto wrapped = [](QCoro::Task<void> t) -> QCoro::Task<bool> {
        co_await std::move(t);
        co_return true;
    };
    runTask<bool>(wrapped(std::move(task)), limit);
}

} // namespace tarnwick::test
