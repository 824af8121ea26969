/*
 * Guards the profile operations against names that are not profile file names. One function holds
 * the test and logs the refusal; the other calls it and turns a false result into an exception, so
 * a thrown refusal has already been logged.
 */
#include "menubar/controller/operations/ProfileFileName.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ProfileError.h"

namespace tarnwick::controller {

bool acceptProfileFileName(const QString& name, const QString& operation) {
    if (isProfileFileName(name))
        return true;
    // A refused name can have any length, so only its first 200 characters reach the log.
    logWarning(QStringLiteral("Config"),
               operation + QStringLiteral(" refused, not a profile file name: ") + name.left(200));
    return false;
}

void requireProfileFileName(const QString& name, const QString& operation) {
    if (!acceptProfileFileName(name, operation))
        throw profiles::ProfileError::refused(
            ErrorCategory::BadInput,
            i18n::phrase(QStringLiteral("command.refused.profile_name"), {names::shownName(name.left(200))}));
}

} // namespace tarnwick::controller
