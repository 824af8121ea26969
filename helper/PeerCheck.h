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
    // A last line without its line feed: possibly half-written, so never read as a uid.
    std::optional<std::string> unterminatedLine;
    std::string problem; // why the file could not be read; empty when it was
};

// One decimal uid per line, white space around it allowed; blank lines and lines starting with
// '#' are skipped; anything else (a comment after a uid too) is set aside, and so is a last line
// without its line feed.
AllowedUsers parseAllowedUsers(std::string_view text);
// A missing or unreadable file, or one that is not a regular file, allows nobody but root.
AllowedUsers loadAllowedUsers(const std::string& path);

bool isPeerAllowed(const PeerCredentials& peer, const AllowedUsers& allowed);

// The users file, read afresh for every check. Why it allows less than it seems to (a line that
// is not a uid, a file that cannot be read) is reported once per change of the file, not on
// every connection. Used by one thread.
class UsersFile {
public:
    explicit UsersFile(std::string path);

    // `report` receives each reason, once for each version of the file.
    template <typename Report> bool allows(const PeerCredentials& peer, Report&& report) {
        if (peer.uid == 0)
            return true;
        const AllowedUsers allowed = loadAllowedUsers(path_);
        for (const std::string& reason : newReasons(allowed))
            report(reason);
        return isPeerAllowed(peer, allowed);
    }

private:
    std::vector<std::string> newReasons(const AllowedUsers& allowed);

    std::string path_;
    std::string reportedVersion_;
};

} // namespace tarnwick::helper
