#pragma once
// The errors of the core operations, with the fixed texts that users see.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QString>

namespace tarnwick::core {

class KernelError : public Error {
public:
    enum class Case {
        mihomoNotFound,
        configNotFound,
        configInvalid,
        startFailed,
        alreadyRunning,
        stopFailed
    };

    static KernelError mihomoNotFound(QString path);
    static KernelError configNotFound(QString path);
    static KernelError configInvalid(QString message);
    static KernelError startFailed(qint32 pid);
    static KernelError alreadyRunning();
    static KernelError stopFailed();

    Case errorCase() const noexcept { return case_; }
    // The path of mihomoNotFound and configNotFound, the message of configInvalid, else empty.
    const QString& detail() const noexcept { return detail_; }
    // The PID of startFailed, else 0.
    qint32 pid() const noexcept { return pid_; }
    // The user-facing text in the user's language, e.g. "Profile error: port 99999 invalid".
    QString text() const { return QString::fromStdString(description()); }

    // The case's text in the current language and in English.
    static i18n::Phrase describe(Case errorCase, const QString& detail = {}, qint32 pid = 0);

private:
    KernelError(Case errorCase, QString detail, qint32 pid);

    Case case_;
    QString detail_;
    qint32 pid_;
};

// A file or process operation of the core control failed (opening the log, launching the core).
class CoreSystemError : public Error {
public:
    explicit CoreSystemError(const QString& description)
        : Error(ErrorCategory::Io, description.toStdString()) {}
    QString text() const { return QString::fromStdString(description()); }
};

} // namespace tarnwick::core
