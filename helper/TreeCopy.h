#pragma once
// Copies an application (a file or a folder tree) that a user handed to the root helper, without
// following links and only from entries that user owns, so the copy cannot pull in other files.

#include <string>
#include <sys/types.h>

namespace tarnwick::helper {

// Copies `source` to the new entry `destinationName` (which must not exist) of the open folder
// `destinationDir`: whatever happens to the folder's path meanwhile, the copy lands in that very
// folder. Links are copied as links; files and folders get mode `mode` and belong to the helper.
// SecurityError for an entry `owner` does not own; FileError for any other failure (the partial
// copy is left for the caller).
void copyTreeOwnedBy(const std::string& source, int destinationDir, const std::string& destinationName,
                     uid_t owner, mode_t mode);

} // namespace tarnwick::helper
