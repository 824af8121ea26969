#pragma once
// Which names may stand for a profile file: names reach the profile operations from the dashboard
// too, so both apps check them the same way.

#include <QString>

namespace tarnwick::profiles {

// A name that stays inside its folder: not empty, not "." or "..", no "/" and no NUL.
bool isBareFileName(const QString& name);

// A bare name of a file inside "profiles" that ends ".yaml" or ".yml" and has something before
// the extension.
bool isProfileFileName(const QString& name);

} // namespace tarnwick::profiles
