/*
 * Builds errors about running the kernel from a case, a detail and a process id; no case uses both
 * of the last two. The named functions set what their case does not use to empty or 0. The
 * constructor then has categoryOf and describe work out what the base error needs.
 */
#include "menubar/kernel/KernelError.h"

namespace tarnwick::kernel {

namespace {

ErrorCategory categoryOf(KernelError::Case c) {
    switch (c) {
    case KernelError::Case::mihomoNotFound:
    case KernelError::Case::configNotFound:
        return ErrorCategory::Io;
    case KernelError::Case::configInvalid:
        return ErrorCategory::BadInput;
    case KernelError::Case::startFailed:
    case KernelError::Case::alreadyRunning:
    case KernelError::Case::stopFailed:
        return ErrorCategory::RequestFailed;
    }
    return ErrorCategory::Other;
}

} // namespace

QString KernelError::describe(Case errorCase, const QString& detail, qint32 pid) {
    switch (errorCase) {
    case Case::mihomoNotFound:
        return QStringLiteral("找不到 mihomo 可执行文件: ") + detail;
    case Case::configNotFound:
        return QStringLiteral("找不到配置文件: ") + detail;
    case Case::configInvalid:
        return QStringLiteral("配置文件错误: ") + detail;
    case Case::startFailed:
        // Uses the pid and ignores the detail: 4321 gives "内核启动失败 (PID: 4321)".
        return QStringLiteral("内核启动失败 (PID: %1)").arg(pid);
    case Case::alreadyRunning:
        return QStringLiteral("内核已在运行");
    case Case::stopFailed:
        return QStringLiteral("内核停止失败");
    }
    // Reached only by a value outside the cases above, which gets an empty text.
    return {};
}

// describe reads the detail while the base is being built, which comes before the move into
// detail_.
KernelError::KernelError(Case errorCase, QString detail, qint32 pid)
    : Error(categoryOf(errorCase), describe(errorCase, detail, pid).toStdString())
    , case_(errorCase)
    , detail_(std::move(detail))
    , pid_(pid) {}

KernelError KernelError::mihomoNotFound(QString path) {
    // The 0 means no process and never shows, as only startFailed's text prints a pid.
    return {Case::mihomoNotFound, std::move(path), 0};
}
KernelError KernelError::configNotFound(QString path) {
    return {Case::configNotFound, std::move(path), 0};
}
KernelError KernelError::configInvalid(QString message) {
    return {Case::configInvalid, std::move(message), 0};
}
KernelError KernelError::startFailed(qint32 pid) {
    return {Case::startFailed, {}, pid};
}
KernelError KernelError::alreadyRunning() {
    return {Case::alreadyRunning, {}, 0};
}
KernelError KernelError::stopFailed() {
    return {Case::stopFailed, {}, 0};
}

} // namespace tarnwick::kernel
