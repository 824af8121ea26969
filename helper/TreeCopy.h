#pragma once
// Copies an application (a file or a folder tree) that a user handed to the root helper, without
// following links and only from entries that user owns, so the copy cannot pull in other files.

#include <string>
#include <sys/types.h>

namespace tarnwick::helper {

// Who the copy belongs to: root for an installation for all users, the user for their own.
struct CopyOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The mode a copied entry gets from its source's: folders and files anyone may run 0755, other
// files 0644. Nothing beyond (no set-id bit, nothing others may write), whoever owns the copy.
mode_t installedMode(mode_t sourceMode);

// Copies `source` to the new entry `destinationName` (which must not exist) of the open folder
// `destinationDir`: whatever happens to the folder's path meanwhile, the copy lands in that very
// folder. Links are copied as links; files and folders get installedMode of their source's and,
// through their own descriptors, the owner `copyOwner`. SecurityError for an entry `sourceOwner`
// does not own; FileError for any other failure (the partial copy is left for the caller). A
// failure to read names the source entry, a failure to write the copy's, under `shownCopy` (the
// path the user knows the copy by; `destinationName` when empty).
void copyTreeOwnedBy(const std::string& source, int destinationDir, const std::string& destinationName,
                     uid_t sourceOwner, CopyOwner copyOwner, const std::string& shownCopy = {});

} // namespace tarnwick::helper
