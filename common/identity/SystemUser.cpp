#include "common/identity/SystemUser.h"

#include <pwd.h>
#include <unistd.h>

namespace tarnwick::identity {

QString systemFullName() {
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_gecos)
        return {};
    return QString::fromUtf8(entry->pw_gecos).section(',', 0, 0).trimmed();
}

} // namespace tarnwick::identity
