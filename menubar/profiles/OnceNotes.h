#pragma once
// Things the log says once for a core folder, not at every launch (what the installation lacks
// and what to do about it): the keys already said are kept in a small file in that folder, so a
// new or moved folder hears them again.

#include <QString>

namespace tarnwick::profiles {

// The file in the core's work folder that holds the keys said, one a line.
inline constexpr const char* kOnceNotesFileName = ".tarnwick-notes";

// True the first time `key` is asked about for `workDirectory`, and records it; false after.
// When the record cannot be written the note is said again at the next launch.
bool firstTimeFor(const QString& workDirectory, const QString& key);

} // namespace tarnwick::profiles
