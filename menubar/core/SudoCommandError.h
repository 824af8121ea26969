#pragma once
// The errors of commands run with administrator rights, with their fixed texts.

#include "common/error/Error.h"

#include <QString>

namespace tarnwick::core {

class SudoCommandError : public Error {
public:
    enum class Case { commandFailed, cancelled };

    static SudoCommandError commandFailed(qint32 exitStatus);
    static SudoCommandError cancelled();

    Case errorCase() const noexcept { return case_; }
    qint32 exitStatus() const noexcept { return exitStatus_; }
    QString text() const { return QString::fromStdString(description()); }

private:
    SudoCommandError(Case errorCase, qint32 exitStatus);

    Case case_;
    qint32 exitStatus_;
};

} // namespace tarnwick::core
