#pragma once
// Opens a path that a requesting user named, with that user's own rights (in a short-lived child
// switched to the user) and without ever waiting on the file: a FIFO, a device or a hung mount at
// that path cannot hold the helper, and the user learns nothing about files only root can see.

#include "helper/ProcessRunner.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::helper {

struct UserFileOpen {
    int fd = -1;             // a regular file, owned by the caller when >= 0
    int error = 0;           // errno of the open when it failed
    bool notRegular = false; // something other than a regular file is there (no fd)
    bool timedOut = false;   // the open did not finish by the request's deadline
};

// Opens `path` with `flags` (O_NONBLOCK, O_NOCTTY and O_CLOEXEC are added; O_NONBLOCK is cleared
// again on the descriptor returned) as `user`, after creating `folders` in order as that user
// (failures left to the open). Waits at most until the request's deadline, else 5 s.
UserFileOpen openAsUser(const std::string& path, int flags, mode_t mode, const RunAs& user,
                        const std::vector<std::string>& folders = {});

// The folder of `path` and every folder above it, shortest first ("/a/b/c" -> "/a", "/a/b").
std::vector<std::string> foldersLeadingTo(const std::string& path);

} // namespace tarnwick::helper
