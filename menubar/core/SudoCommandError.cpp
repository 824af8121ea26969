/*
 * Builds the error for an administrator command that failed or was cancelled; the chosen case
 * decides both the category and the translated text handed to the base class.
 */
#include "menubar/core/SudoCommandError.h"

#include "common/i18n/TranslatedError.h"

namespace tarnwick::core {

namespace {

i18n::Phrase describe(SudoCommandError::Case c, qint32 exitStatus) {
    if (c == SudoCommandError::Case::cancelled)
        return i18n::phrase(QStringLiteral("error.admin.cancelled"));
    return i18n::phrase(QStringLiteral("error.admin.failed"), {QString::number(exitStatus)});
}

} // namespace

// The base is built before the members, so its text must come from the parameters.
SudoCommandError::SudoCommandError(Case errorCase, qint32 exitStatus)
    : Error(i18n::translatedError(errorCase == Case::cancelled ? ErrorCategory::Cancelled
                                                               : ErrorCategory::RequestFailed,
                                  describe(errorCase, exitStatus)))
    , case_(errorCase)
    , exitStatus_(exitStatus) {}

SudoCommandError SudoCommandError::commandFailed(qint32 exitStatus) {
    return {Case::commandFailed, exitStatus};
}

SudoCommandError SudoCommandError::cancelled() {
    // There is no command status here; 0 is a filler, so check errorCase() before reading
    // exitStatus().
    return {Case::cancelled, 0};
}

} // namespace tarnwick::core
