/*
 * Picks a display name from the account entry, with the login name as fallback.
 */
#include "common/identity/SystemUser.h"

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::identity {

QString accountDisplayName(const char* gecos, const char* login) {
    const QString fullName = gecos ? QString::fromUtf8(gecos).section(',', 0, 0).trimmed() : QString();
    if (!fullName.isEmpty())
        return fullName;
    return login ? QString::fromUtf8(login).trimmed() : QString();
}

QString systemFullName() {
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry)
        return {};
    // The entry lies in storage the library reuses, so its fields are copied into strings before
    // returning.
    return accountDisplayName(entry->pw_gecos, entry->pw_name);
}

} // namespace tarnwick::identity
