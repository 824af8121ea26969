/*
 * Reads, writes and deletes files and compares paths for the rest of the helper. Reading, atomic
 * writing and deletion throw FileError with the path and the reason, while the simpler queries
 * return a bool or an optional. Deletion goes through removeAt, which works relative to open
 * folder descriptors, so a folder renamed during the walk does not redirect it. The inside tests
 * work on normalised text and do not touch the disk, whereas realPath and pathOfDescriptor ask the
 * system.
 */
#include "helper/FileUtil.h"

#include "helper/HelperError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::helper {

bool makeDirectories(const std::string& path, mode_t mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string partial;
    std::size_t pos = 0;
    // For "/a/b/c" this tries "/a", "/a/b" and "/a/b/c". The mkdir results are ignored because a
    // parent often exists already; the final stat decides.
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty())
            continue;
        ::mkdir(partial.c_str(), mode);
    }
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Drops what was written and goes round again: if 4 of 10 bytes went out, 6 remain. On
        // failure errno is left for the caller, which writeFileAtomic relies on.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string readFileBounded(const std::string& path, std::size_t maxBytes, bool noFollow) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0)
        throw FileError(path + ": " + errnoText(errno));
    std::string data;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw FileError(path + ": " + errnoText(error));
        }
        if (n == 0)
            break;
        // Counts the bytes actually read, so a file that grows or reports no size is bounded too.
        // With a limit of 10, ten bytes pass and the eleventh throws.
        if (data.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            throw FileError(path + ": file too large");
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

void writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // The temporary file is a sibling because rename cannot cross file systems.
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError(path + ": " + errnoText(errno));
    const std::string tempPath(name.data());
    // Takes the error as an argument so that errno is read before close and unlink can change it.
    auto failWith = [&](int error) {
        ::close(fd);
        ::unlink(tempPath.c_str());
        throw FileError(path + ": " + errnoText(error));
    };
    if (!writeAll(fd, data))
        failWith(errno);
    // mkostemp creates the file with mode 0600, so the wanted mode is set explicitly, unaffected
    // by the umask. The fsync comes before the rename so that after a crash the final name does
    // not refer to data that was not yet on disk.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        failWith(errno);
    // Does not use failWith, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        throw FileError(path + ": " + errnoText(error));
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(tempPath.c_str());
        throw FileError(path + ": " + errnoText(error));
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here is not reported.
    const int dirFd = ::open(parentPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

namespace {

// Removes the entry `name` of the open folder `dirFd`, descending into folders without
// following links.
void removeAt(int dirFd, const char* name, const std::string& shownPath) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that has already gone counts as removed.
        if (errno == ENOENT)
            return;
        throw FileError(shownPath + ": " + errnoText(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW makes the open fail if the folder was swapped for a link after the fstatat
        // above.
        const int childFd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (childFd < 0)
            throw FileError(shownPath + ": " + errnoText(errno));
        // From here the stream owns childFd and closedir closes it; just the failure path closes
        // it by hand.
        DIR* dir = ::fdopendir(childFd);
        if (!dir) {
            const int error = errno;
            ::close(childFd);
            throw FileError(shownPath + ": " + errnoText(error));
        }
        // The names are collected first, so that deleting entries does not disturb the readdir
        // walk.
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..")
                children.push_back(child);
        }
        try {
            for (const std::string& child : children)
                removeAt(::dirfd(dir), child.c_str(), shownPath + "/" + child);
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        ::closedir(dir);
        // Removes an empty folder only, so an entry added since the listing makes this throw.
        if (::unlinkat(dirFd, name, AT_REMOVEDIR) != 0 && errno != ENOENT)
            throw FileError(shownPath + ": " + errnoText(errno));
        return;
    }
    if (::unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
        throw FileError(shownPath + ": " + errnoText(errno));
}

} // namespace

void removeTree(const std::string& path) {
    const std::string parent = parentPath(path);
    const std::string name = fileName(path);
    // For "/" fileName gives an empty name, so the root folder is refused here.
    if (name.empty() || name == "." || name == "..")
        throw FileError(path + ": not removable");
    // Links in the parent part are followed; a link as the last component is itself removed, not
    // its target.
    const UniqueFd dirFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) {
        if (errno == ENOENT)
            return;
        throw FileError(path + ": " + errnoText(errno));
    }
    removeAt(dirFd.get(), name.c_str(), path);
}

void removeTreeAt(int dirFd, const std::string& name, const std::string& shown) {
    // A slash would let the name reach beyond the direct entries of dirFd.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw FileError(shown + ": not removable");
    removeAt(dirFd, name.c_str(), shown);
}

void UniqueFd::reset() {
    if (fd_ >= 0)
        ::close(fd_);
    // Lets reset run again, as the destructor does, without a second close.
    fd_ = -1;
}

std::string lexicallyNormal(const std::string& path) {
    // ".." is resolved as text, without looking at links. The loop below drops the slash that
    // lexically_normal keeps at the end and stops at "/".
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

bool isSameOrInside(const std::string& path, const std::string& folder) {
    const std::string p = lexicallyNormal(path);
    const std::string f = lexicallyNormal(folder);
    return p == f || isStrictlyInside(p, f);
}

bool isStrictlyInside(const std::string& path, const std::string& folder) {
    const std::string p = lexicallyNormal(path);
    std::string f = lexicallyNormal(folder);
    if (f.empty() || p.empty())
        return false;
    // The added slash ends the match at a component: "/data/" matches "/data/x" but not
    // "/database". The root already ends in one.
    if (f != "/")
        f += '/';
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer realpath allocates the result, which is freed below once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::optional<std::string> pathOfDescriptor(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::nullopt;
    // readlink adds no terminator, so the length must be passed. For a deleted file Linux appends
    // " (deleted)" to the path, which then fails the comparisons in CorePolicy.
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string parentPath(const std::string& path) {
    std::string trimmed = path;
    // Trailing slashes go first, so "/a/b/" gives "/a" and not "/a/b".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return trimmed.substr(0, slash);
}

std::string fileName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // "/a/b/" gives "b" and "/" gives an empty string, which removeTree depends on.
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace tarnwick::helper
