#include "menubar/profiles/ProfileError.h"

namespace tarnwick::profiles {

ProfileError::ProfileError(Case errorCase, ErrorCategory category, const QString& description)
    : Error(category, description.toStdString())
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

} // namespace tarnwick::profiles
