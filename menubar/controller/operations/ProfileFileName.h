#pragma once
// Which names may reach the profile operations: they also arrive from the dashboard's commands.

#include "common/profiles/ProfileFileNames.h"

#include <QString>

namespace tarnwick::controller {

using profiles::isProfileFileName;

// Logs the refusal (WARN, "Config") and returns false when `name` is not a profile file name.
bool acceptProfileFileName(const QString& name, const QString& operation);
// The same refusal, thrown as a ProfileError that says it in the user's language.
void requireProfileFileName(const QString& name, const QString& operation);

} // namespace tarnwick::controller
