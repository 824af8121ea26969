#pragma once
// Who is on the other end of a connection (from the kernel, never from the message) and
// whether that user may use the helper: root, or a uid listed in the users file.

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarnwick::helper {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// SO_PEERCRED of a connected Unix socket; nullopt when the kernel gives none.
std::optional<PeerCredentials> peerCredentials(int fd);

struct AllowedUsers {
    std::vector<uid_t> uids;
    std::vector<std::string> rejectedLines; // lines that are not a uid, for the log
    std::string problem;                    // why the file could not be read; empty when it was
};

// One decimal uid per line; blank lines and lines starting with '#' are skipped.
AllowedUsers parseAllowedUsers(std::string_view text);
// A missing or unreadable file allows nobody but root.
AllowedUsers loadAllowedUsers(const std::string& path);

bool isPeerAllowed(const PeerCredentials& peer, const AllowedUsers& allowed);

} // namespace tarnwick::helper
