#include "menubar/controller/operations/ProfileFileName.h"

#include "menubar/foundation/Logger.h"

namespace tarnwick::controller {

bool acceptProfileFileName(const QString& name, const QString& operation) {
    if (isProfileFileName(name))
        return true;
    logWarning(QStringLiteral("Config"),
               operation + QStringLiteral(" refused, not a profile file name: ") + name.left(200));
    return false;
}

} // namespace tarnwick::controller
