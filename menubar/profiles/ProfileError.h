#pragma once
// The error of the profile store and the data folder: refused file names, unreadable records.

#include "common/error/Error.h"
#include "common/i18n/Localization.h"

#include <QString>

namespace tarnwick::profiles {

class ProfileError : public Error {
public:
    enum class Case {
        invalidFileName, // a profile file name that is not a bare name inside "profiles"
        unreadable,      // a stored record or file that cannot be read or decoded
        writeFailed,     // a record or file that cannot be written
        refused,         // an operation on a profile that was refused or could not be done
    };

    static ProfileError invalidFileName(const QString& name);
    static ProfileError unreadable(const QString& what, const QString& reason);
    static ProfileError writeFailed(const QString& what, const QString& reason);
    // Shown in the user's language, logged in English.
    static ProfileError refused(ErrorCategory category, const i18n::Phrase& why);
    // The text of `key` with `subject` and the reason `cause` gives, each in its language; of the
    // cause's category.
    static ProfileError causedBy(const QString& key, const QString& subject, const Error& cause);

    Case errorCase() const noexcept { return case_; }
    QString text() const { return QString::fromStdString(description()); }

private:
    ProfileError(Case errorCase, ErrorCategory category, const QString& description);
    ProfileError(Case errorCase, ErrorCategory category, const i18n::Phrase& description);

    Case case_;
};

} // namespace tarnwick::profiles
