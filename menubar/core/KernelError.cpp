/*
 * Turns a failure of the core's start or stop into an error with a category and a translated text.
 * The static factories fill in just the values their case uses and pass them to the private
 * constructor. It asks `categoryOf` for the category and `describe` for the phrase, then keeps
 * case, detail and PID so that callers can tell the errors apart.
 */
#include "menubar/core/KernelError.h"

#include "common/i18n/TranslatedError.h"

namespace tarnwick::core {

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
    // Reached only by a value outside the enumerators; a new case needs its own label above.
    return ErrorCategory::Other;
}

} // namespace

i18n::Phrase KernelError::describe(Case errorCase, const QString& detail, qint32 pid) {
    switch (errorCase) {
    case Case::mihomoNotFound:
        return i18n::phrase(QStringLiteral("error.kernel.core_not_found"), {detail});
    case Case::configNotFound:
        return i18n::phrase(QStringLiteral("error.kernel.config_not_found"), {detail});
    case Case::configInvalid:
        return i18n::phrase(QStringLiteral("error.kernel.config_invalid"), {detail});
    case Case::startFailed:
        // The phrase's argument is the PID here and `detail` is ignored: pid 4120 gives "4120".
        return i18n::phrase(QStringLiteral("error.kernel.start_failed"), {QString::number(pid)});
    case Case::alreadyRunning:
        return i18n::phrase(QStringLiteral("error.kernel.already_running"));
    case Case::stopFailed:
        return i18n::phrase(QStringLiteral("error.kernel.stop_failed"));
    }
    return {};
}

// The base class is initialised before the members, so `describe` reads `detail` before it is
// moved from.
KernelError::KernelError(Case errorCase, QString detail, qint32 pid)
    : Error(i18n::translatedError(categoryOf(errorCase), describe(errorCase, detail, pid)))
    , case_(errorCase)
    , detail_(std::move(detail))
    , pid_(pid) {}

KernelError KernelError::mihomoNotFound(QString path) {
    return {Case::mihomoNotFound, std::move(path), 0};
}
KernelError KernelError::configNotFound(QString path) {
    return {Case::configNotFound, std::move(path), 0};
}
KernelError KernelError::configInvalid(QString message) {
    return {Case::configInvalid, std::move(message), 0};
}
// The number need not name a process: a start that recorded no PID passes -1.
KernelError KernelError::startFailed(qint32 pid) {
    return {Case::startFailed, {}, pid};
}
KernelError KernelError::alreadyRunning() {
    return {Case::alreadyRunning, {}, 0};
}
KernelError KernelError::stopFailed() {
    return {Case::stopFailed, {}, 0};
}

} // namespace tarnwick::core
