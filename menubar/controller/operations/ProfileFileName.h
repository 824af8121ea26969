#pragma once
// Which names may reach the profile operations: they also arrive from the dashboard's commands.

#include <QString>

namespace tarnwick::controller {

// A bare name of a file inside "profiles" (no folder part, not "." or "..", no NUL) that ends
// ".yaml" or ".yml" and has something before the extension.
bool isProfileFileName(const QString& name);

// Logs the refusal (WARN, "Config") and returns false when `name` is not a profile file name.
bool acceptProfileFileName(const QString& name, const QString& operation);

} // namespace tarnwick::controller
