#pragma once
// Starts a task that nobody awaits: its frame lives until it ends, and an error that escapes it
// is logged instead of being lost.

#include <QCoro/QCoroTask>
#include <QString>

namespace tarnwick::controller {

// Runs `task` to its end without the caller waiting; an escaping error is logged at error level
// in `category` as "<what> failed: <description>".
void runDetached(QCoro::Task<void> task, QString category, QString what);

} // namespace tarnwick::controller
