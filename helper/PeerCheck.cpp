/*
 * Decides whether the process at the other end of a socket may be served, from its kernel-reported
 * uid and a text file of uids. For a peer other than root, UsersFile loads the file, which passes
 * through the reader and then the parser, reports what was ignored, and looks the uid up in the
 * result. A failed load yields an empty uid list plus a problem text, so errors narrow access
 * instead of widening it. The one state kept between checks is the version of the file last
 * reported on.
 */
#include "helper/PeerCheck.h"

#include "helper/HelperError.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::helper {

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    // The kernel writes back the size it filled in; a different size would mean the fields cannot
    // be relied on.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred)
        return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

AllowedUsers parseAllowedUsers(std::string_view text) {
    AllowedUsers allowed;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Moves past the line feed before the line is looked at, so the continue below cannot loop
        // on the same line. "1000\n1002\n" gives two uids and then an empty text, which ends the
        // loop; "1000\n1002" gives one uid and leaves "1002" as the unterminated line.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end == std::string_view::npos) {
            // A file caught while it is being written ends in a partial line: "100" of "1002"
            // must not admit uid 100.
            allowed.unterminatedLine = std::string(line.substr(0, 64));
            break;
        }
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        std::uint32_t uid = 0;
        // from_chars stops at the first character that is not a digit and takes no sign for an
        // unsigned type, so the end pointer has to be compared too: "1000 bob" parses as 1000 but
        // stops early and is rejected. "4294967296" does not fit 32 bits and fails through ec.
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), uid);
        // (uid_t)-1 means "no user" to the kernel and is never a real one.
        if (ec != std::errc() || ptr != line.data() + line.size() || uid == static_cast<std::uint32_t>(-1))
            allowed.rejectedLines.emplace_back(line.substr(0, 64));
        else
            allowed.uids.push_back(static_cast<uid_t>(uid));
    }
    return allowed;
}

namespace {

constexpr std::size_t kMaxUsersFileBytes = 64 * 1024;

// What identifies one version of the file: any rewrite changes the change time.
std::string fileVersion(const std::string& path) {
    struct stat st {};
    // A failed stat is a version of its own, so a missing file is also reported once, and again if
    // the error changes.
    if (::stat(path.c_str(), &st) != 0)
        return "error " + std::to_string(errno);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
           ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
}

} // namespace

AllowedUsers loadAllowedUsers(const std::string& path) {
    AllowedUsers none;
    // Never waits: a FIFO or device in its place must not hold the accept loop.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        none.problem = path + ": " + errnoText(errno);
        return none;
    }
    struct stat st {};
    // Checks the open descriptor, not the path, so the file examined is the one read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        none.problem = path + ": not a regular file";
        return none;
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            none.problem = path + ": " + errnoText(errno);
            ::close(fd);
            return none;
        }
        if (n == 0)
            break;
        // Tested before appending, so the text stays within the limit; a file of exactly 65536
        // bytes still loads. A larger one is refused whole, not cut, since a cut list would
        // silently leave users out.
        if (text.size() + static_cast<std::size_t>(n) > kMaxUsersFileBytes) {
            ::close(fd);
            none.problem = path + ": file too large";
            return none;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return parseAllowedUsers(text);
}

bool isPeerAllowed(const PeerCredentials& peer, const AllowedUsers& allowed) {
    if (peer.uid == 0)
        return true;
    return std::find(allowed.uids.begin(), allowed.uids.end(), peer.uid) != allowed.uids.end();
}

UsersFile::UsersFile(std::string path)
    : path_(std::move(path)) {}

std::vector<std::string> UsersFile::newReasons(const AllowedUsers& allowed) {
    const std::string version = fileVersion(path_);
    // reportedVersion_ starts empty and fileVersion does not return an empty string, so the first
    // call gets past this test.
    if (version == reportedVersion_)
        return {};
    reportedVersion_ = version;
    std::vector<std::string> reasons;
    if (!allowed.problem.empty())
        reasons.push_back("Users file unusable, only root is served: " + allowed.problem);
    for (const std::string& line : allowed.rejectedLines)
        reasons.push_back("Users file " + path_ + ": ignored line \"" + line +
                          "\" (one decimal uid per line; comments on lines of their own)");
    if (allowed.unterminatedLine)
        reasons.push_back("Users file " + path_ + ": ignored last line \"" + *allowed.unterminatedLine +
                          "\" (it does not end with a line feed)");
    return reasons;
}

} // namespace tarnwick::helper
