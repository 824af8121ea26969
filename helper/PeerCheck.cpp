#include "helper/PeerCheck.h"

#include "helper/FileUtil.h"
#include "helper/HelperError.h"

#include <algorithm>
#include <charconv>
#include <sys/socket.h>

namespace tarnwick::helper {

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

AllowedUsers parseAllowedUsers(std::string_view text) {
    AllowedUsers allowed;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        std::uint32_t uid = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), uid);
        // (uid_t)-1 means "no user" to the kernel and is never a real one.
        if (ec != std::errc() || ptr != line.data() + line.size() || uid == static_cast<std::uint32_t>(-1))
            allowed.rejectedLines.emplace_back(line.substr(0, 64));
        else
            allowed.uids.push_back(static_cast<uid_t>(uid));
    }
    return allowed;
}

AllowedUsers loadAllowedUsers(const std::string& path) {
    try {
        return parseAllowedUsers(readFileBounded(path, 64 * 1024, false));
    } catch (const FileError& e) {
        AllowedUsers none;
        none.problem = e.description();
        return none;
    }
}

bool isPeerAllowed(const PeerCredentials& peer, const AllowedUsers& allowed) {
    if (peer.uid == 0)
        return true;
    return std::find(allowed.uids.begin(), allowed.uids.end(), peer.uid) != allowed.uids.end();
}

} // namespace tarnwick::helper
