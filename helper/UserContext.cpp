/*
 * Turns the uid, gid and pid of a connected peer into the context the helper uses on that user's
 * behalf. resolveUser fills it in order: account data, then session variables from the peer's
 * /proc environ, then the data and runtime folders, which can depend on both. The environ bytes
 * are the requesting process's own choice, so sessionFromEnviron filters them before they are
 * stored. environment() and coreSocketPath() only read the context and need runtimeDir settled
 * first.
 */
#include "helper/UserContext.h"

#include "common/helperproto/HelperPaths.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"

#include <algorithm>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <sstream>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

std::optional<std::string> UserContext::sessionValue(std::string_view variable) const {
    for (const auto& [key, value] : session)
        if (key == variable)
            return value;
    return std::nullopt;
}

std::vector<std::string> UserContext::environment() const {
    // These four names are not in kSessionVariables, so the requesting process's own HOME or PATH
    // does not reach programs run with this list.
    std::vector<std::string> env = {
        "HOME=" + home,
        "USER=" + name,
        "LOGNAME=" + name,
        "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    bool haveBus = false;
    for (const auto& [key, value] : session) {
        if (key == "XDG_RUNTIME_DIR")
            continue; // set below from the resolved folder
        if (key == "DBUS_SESSION_BUS_ADDRESS")
            haveBus = true;
        env.push_back(key + "=" + value);
    }
    // With runtimeDir /run/user/1000 and no bus address in the session, the bus becomes
    // unix:path=/run/user/1000/bus; an address from the session wins. Without a runtime folder
    // neither variable is derived.
    if (!runtimeDir.empty()) {
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
        if (!haveBus)
            env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir + "/bus");
    }
    return env;
}

std::string UserContext::coreSocketPath() const {
    return proto::coreSocketPath(runtimeDir, uid);
}

namespace {

bool isSaneValue(std::string_view value) {
    if (value.empty() || value.size() > 4096)
        return false;
    return std::none_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20, so
        // UTF-8 text would be refused without the cast.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Real uid of /proc/<pid>/status, or nullopt.
std::optional<uid_t> processRealUid(pid_t pid) {
    try {
        return realUidOfStatus(readFileBounded("/proc/" + std::to_string(pid) + "/status", 64 * 1024, false));
    } catch (const FileError&) {
        return std::nullopt;
    }
}

std::vector<gid_t> supplementaryGroups(const char* name, gid_t gid) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // A too small buffer gives -1 and sets count to the number needed: for a user in 70 groups the
    // first call fails with 64 and the second fits. If that fails too, the user is left with the
    // primary group alone, which means fewer rights, not more.
    if (::getgrouplist(name, gid, groups.data(), &count) < 0) {
        if (count <= 0 || count > 65536)
            return {gid};
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name, gid, groups.data(), &count) < 0)
            return {gid};
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

} // namespace

std::optional<uid_t> realUidOfStatus(std::string_view status) {
    // The leading newline ties the match to the start of a line. In "Uid:\t1000\t1001\t..." the
    // first number is the real uid, and only that one is read.
    const auto pos = status.find("\nUid:");
    if (pos == std::string_view::npos)
        return std::nullopt;
    // The whole line: a window of it could cut a number into another one.
    const std::string_view line = status.substr(pos + 5, status.find('\n', pos + 5) - (pos + 5));
    std::istringstream fields{std::string(line)};
    long long uid = -1;
    // A number past uid_t would wrap into another user's uid (root's, for 2^32).
    if (!(fields >> uid) || uid < 0 ||
        static_cast<unsigned long long>(uid) > std::numeric_limits<uid_t>::max())
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

std::vector<std::pair<std::string, std::string>> sessionFromEnviron(std::string_view environ) {
    std::vector<std::pair<std::string, std::string>> session;
    while (!environ.empty()) {
        const auto end = environ.find('\0');
        const std::string_view entry = environ.substr(0, end);
        environ = end == std::string_view::npos ? std::string_view() : environ.substr(end + 1);
        // Splits at the first '=', since a value may hold more of them, as in
        // DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus.
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = entry.substr(0, eq);
        const std::string_view value = entry.substr(eq + 1);
        const bool wanted = std::find(std::begin(kSessionVariables), std::end(kSessionVariables), key) !=
                            std::end(kSessionVariables);
        if (!wanted || !isSaneValue(value))
            continue;
        const bool isFolder = key == "XDG_RUNTIME_DIR" || key == "XDG_DATA_HOME" || key == "XDG_CONFIG_HOME";
        // front() needs a non-empty value, which isSaneValue has already ensured.
        if (isFolder && value.front() != '/')
            continue;
        auto existing =
            std::find_if(session.begin(), session.end(), [&](const auto& kv) { return kv.first == key; });
        // For a repeated variable the last acceptable value wins; a later one that fails the
        // checks leaves the earlier in place.
        if (existing != session.end())
            existing->second = std::string(value);
        else
            session.emplace_back(std::string(key), std::string(value));
    }
    return session;
}

UserContext resolveUser(const PeerCredentials& peer, const HelperConfig& config) {
    UserContext user;
    user.uid = peer.uid;
    user.gid = peer.gid;
    user.pid = peer.pid;

    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // A uid without an account returns 0 with found still null, so both are tested. The fields
    // point into buf and are copied out here.
    if (::getpwuid_r(peer.uid, &entry, buf.data(), buf.size(), &found) == 0 && found) {
        user.name = found->pw_name;
        user.home = found->pw_dir ? found->pw_dir : "/";
        user.groups = supplementaryGroups(found->pw_name, peer.gid);
    } else {
        user.name = std::to_string(peer.uid);
        user.home = "/";
        user.groups = {peer.gid};
    }

    // An unreadable status gives nullopt, which equals no uid, so the session then stays empty.
    if (peer.pid > 0 && processRealUid(peer.pid) == peer.uid) {
        try {
            user.session = sessionFromEnviron(
                readFileBounded("/proc/" + std::to_string(peer.pid) + "/environ", 256 * 1024, false));
        } catch (const FileError&) {
            // No session variables: the defaults below apply.
        }
    }

    if (!config.userDataDirOverride.empty()) {
        user.dataDir = lexicallyNormal(config.userDataDirOverride);
    } else {
        const std::string dataHome = user.sessionValue("XDG_DATA_HOME").value_or(user.home + "/.local/share");
        user.dataDir = lexicallyNormal(dataHome + "/" + std::string(proto::kDataFolderName));
    }
    if (!config.userRuntimeDirOverride.empty())
        user.runtimeDir = lexicallyNormal(config.userRuntimeDirOverride);
    else if (auto runtime = user.sessionValue("XDG_RUNTIME_DIR"))
        user.runtimeDir = lexicallyNormal(*runtime);
    return user;
}

} // namespace tarnwick::helper
