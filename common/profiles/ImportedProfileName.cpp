/*
 * Cuts a matching extension off by its length and appends the lower-case spelling, so
 * "My.Office.YML" becomes "My.Office.yml" with the rest untouched.
 */
#include "common/profiles/ImportedProfileName.h"

namespace tarnwick::profiles {

QString importedProfileName(const QString& sourceFileName) {
    for (const QLatin1String extension : {QLatin1String(".yaml"), QLatin1String(".yml")}) {
        if (sourceFileName.endsWith(extension, Qt::CaseInsensitive))
            return sourceFileName.chopped(extension.size()) + extension;
    }
    return sourceFileName;
}

} // namespace tarnwick::profiles
