/*
 * Judges names by their text alone, without looking at the disk; the profile test builds on the
 * bare-name test.
 */
#include "common/profiles/ProfileFileNames.h"

namespace tarnwick::profiles {

bool isBareFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

bool isProfileFileName(const QString& name) {
    if (!isBareFileName(name))
        return false;
    for (const QLatin1String extension : {QLatin1String(".yaml"), QLatin1String(".yml")}) {
        // Case matters here: "a.YAML" fails. The length test refuses a plain ".yaml".
        if (name.endsWith(extension) && name.size() > extension.size())
            return true;
    }
    return false;
}

} // namespace tarnwick::profiles
