/*
 * Wraps a task in a second coroutine that awaits it and logs what escapes, so the caller can drop
 * the result.
 */
#include "menubar/controller/operations/DetachedTask.h"

#include "common/error/Error.h"
#include "menubar/foundation/Logger.h"

#include <exception>

namespace tarnwick::controller {

namespace {

// The parameters are taken by value: they live in this coroutine's frame, which outlasts the
// caller's call.
QCoro::Task<void> guarded(QCoro::Task<void> task, QString category, QString what) {
    try {
        co_await std::move(task);
    } catch (const Error& e) {
        logError(category, what + QStringLiteral(" failed: ") + QString::fromStdString(e.logText()));
    } catch (const std::exception& e) {
        logError(category, what + QStringLiteral(" failed: ") + QString::fromStdString(logTextOf(e)));
    }
}

} // namespace

void runDetached(QCoro::Task<void> task, QString category, QString what) {
    guarded(std::move(task), std::move(category), std::move(what)); // detached: lives until it ends
}

} // namespace tarnwick::controller
