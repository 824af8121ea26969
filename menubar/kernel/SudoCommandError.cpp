/*
 * Builds the two errors of an administrator command: cancelled by the user, or ended with an exit
 * status. The case picks both the error category and the message, so the factories below only
 * choose a case and a status.
 */
#include "menubar/kernel/SudoCommandError.h"

namespace tarnwick::kernel {

namespace {

std::string describe(SudoCommandError::Case c, qint32 exitStatus) {
    if (c == SudoCommandError::Case::cancelled)
        return QStringLiteral("已取消管理员授权").toStdString();
    return (QStringLiteral("管理员命令执行失败，退出码 ") + QString::number(exitStatus)).toStdString();
}

} // namespace

SudoCommandError::SudoCommandError(Case errorCase, qint32 exitStatus)
    : Error(errorCase == Case::cancelled ? ErrorCategory::Cancelled : ErrorCategory::RequestFailed,
            describe(errorCase, exitStatus))
    , case_(errorCase)
    , exitStatus_(exitStatus) {}

SudoCommandError SudoCommandError::commandFailed(qint32 exitStatus) {
    return {Case::commandFailed, exitStatus};
}

SudoCommandError SudoCommandError::cancelled() {
    // The 0 is only a filler; the message for this case leaves the status out.
    return {Case::cancelled, 0};
}

} // namespace tarnwick::kernel
