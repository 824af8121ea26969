#include "menubar/controller/operations/ProfileFileName.h"

#include "menubar/profiles/DataFolder.h"
#include "menubar/services/Logger.h"

namespace tarnwick::controller {

bool isProfileFileName(const QString& name) {
    if (!profiles::isBareFileName(name))
        return false;
    for (const QLatin1String extension : {QLatin1String(".yaml"), QLatin1String(".yml")}) {
        if (name.endsWith(extension) && name.size() > extension.size())
            return true;
    }
    return false;
}

bool acceptProfileFileName(const QString& name, const QString& operation) {
    if (isProfileFileName(name))
        return true;
    logWarning(QStringLiteral("Config"),
               operation + QStringLiteral(" refused, not a profile file name: ") + name.left(200));
    return false;
}

} // namespace tarnwick::controller
