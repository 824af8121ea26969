#pragma once
// The error of the profile store and the data folder: refused file names, unreadable records.

#include "common/error/Error.h"

#include <QString>

namespace tarnwick::profiles {

class ProfileError : public Error {
public:
    enum class Case {
        invalidFileName, // a profile file name that is not a bare name inside "profiles"
        unreadable,      // a stored record or file that cannot be read or decoded
        writeFailed,     // a record or file that cannot be written
    };

    static ProfileError invalidFileName(const QString& name);
    static ProfileError unreadable(const QString& what, const QString& reason);
    static ProfileError writeFailed(const QString& what, const QString& reason);

    Case errorCase() const noexcept { return case_; }
    QString text() const { return QString::fromStdString(description()); }

private:
    ProfileError(Case errorCase, ErrorCategory category, const QString& description);

    Case case_;
};

} // namespace tarnwick::profiles
