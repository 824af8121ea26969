#pragma once
// The name an imported file takes inside "profiles": both apps' importers accept what the file
// dialog offers, whatever the case of its extension.

#include <QString>

namespace tarnwick::profiles {

// A ".yaml" or ".yml" extension written in any case ("Office.YAML") becomes lower case; any other
// name is returned as it is. Profiles are found by their lower-case extension.
QString importedProfileName(const QString& sourceFileName);

} // namespace tarnwick::profiles
