/*
 * Turns a failure into an Error with a case, a category and a text. causedBy goes through refused,
 * so a wrapped cause carries the case refused.
 */
#include "menubar/profiles/ProfileError.h"

namespace tarnwick::profiles {

ProfileError::ProfileError(Case errorCase, ErrorCategory category, const QString& description)
    : Error(category, description.toStdString())
    , case_(errorCase) {}

// The phrase's shown text becomes the description and its English text the separate log text; the
// QString constructor passes one text alone.
ProfileError::ProfileError(Case errorCase, ErrorCategory category, const i18n::Phrase& description)
    : Error(category, description.shown.toStdString(), description.english.toStdString())
    , case_(errorCase) {}

ProfileError ProfileError::invalidFileName(const QString& name) {
    return ProfileError(Case::invalidFileName, ErrorCategory::BadInput,
                        QStringLiteral("Invalid profile file name: ") + name);
}

ProfileError ProfileError::unreadable(const QString& what, const QString& reason) {
    return ProfileError(Case::unreadable, ErrorCategory::Io, what + QStringLiteral(" unreadable: ") + reason);
}

ProfileError ProfileError::writeFailed(const QString& what, const QString& reason) {
    return ProfileError(Case::writeFailed, ErrorCategory::Io,
                        what + QStringLiteral(" not written: ") + reason);
}

ProfileError ProfileError::refused(ErrorCategory category, const i18n::Phrase& why) {
    return ProfileError(Case::refused, category, why);
}

ProfileError ProfileError::causedBy(const QString& key, const QString& subject, const Error& cause) {
    // The text is filled in twice, once with the cause's description and once in English with its
    // log text, so the two languages do not mix. The cause's category is kept, its type is not.
    return refused(
        cause.category(),
        {i18n::withArguments(i18n::localized(key), {subject, QString::fromStdString(cause.description())}),
         i18n::withArguments(i18n::localizedIn(QStringLiteral("en"), key),
                             {subject, QString::fromStdString(cause.logText())})});
}

} // namespace tarnwick::profiles
