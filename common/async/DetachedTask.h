#pragma once
// Starts a task that nobody awaits: its frame lives until it ends, and an error that escapes it
// is reported (log::report, the app's log once it routes reports there) instead of being lost.

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>

namespace tarnwick::async {

// Writes a failure for the log line; an app passes its own to name its typed errors' cases.
using FailureText = QString (*)(const std::exception& error);

// Runs `task` to its end without the caller waiting; an escaping error is reported at error level
// in `category` as "<what> failed: <text>", the text from `failureText` (else the error's log
// text).
void runDetached(QCoro::Task<void> task, QString category, QString what, FailureText failureText = nullptr);

} // namespace tarnwick::async
