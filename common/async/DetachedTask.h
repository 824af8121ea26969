#pragma once
// Starts a task that nobody awaits: its frame lives until it ends, and an error that escapes it
// is reported (log::report, the app's log once it routes reports there) instead of being lost.

#include <QCoro/QCoroTask>
#include <QString>

namespace tarnwick::async {

// Runs `task` to its end without the caller waiting; an escaping error is reported at error level
// in `category` as "<what> failed: <description>".
void runDetached(QCoro::Task<void> task, QString category, QString what);

} // namespace tarnwick::async
