/*
 * Runs a task nobody waits for and logs a std::exception that escapes it as an error, since no
 * caller is left to catch it.
 */
#include "common/async/DetachedTask.h"

#include "common/error/Error.h"
#include "common/log/ReportSink.h"

#include <exception>
#include <string>

namespace tarnwick::async {

namespace {

// Takes its arguments by value: the coroutine's frame must own them after runDetached() has
// returned.
QCoro::Task<void> guarded(QCoro::Task<void> task, QString category, QString what, FailureText failureText) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        const std::string text = failureText ? failureText(e).toStdString() : logTextOf(e);
        const std::string line = what.toStdString() + " failed: " + text;
        log::report(log::Level::Error, category.toStdString(), line);
    }
}

} // namespace

void runDetached(QCoro::Task<void> task, QString category, QString what, FailureText failureText) {
    guarded(std::move(task), std::move(category), std::move(what),
            failureText); // detached: lives until it ends
}

} // namespace tarnwick::async
