/*
 * Copies one file or folder tree entry by entry, relative to open directory descriptors, and
 * checks the owner of what it finds at each step. copyTreeOwnedBy opens the source's parent and
 * starts copyEntry, which branches on the entry's type and calls itself for a folder's children.
 * New files and folders start out private and get their final owner and mode only once their
 * contents are in. Failures leave as exceptions, with whatever was copied so far still in place.
 */
#include "helper/TreeCopy.h"

#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/RequestDeadline.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::helper {

namespace {

// The top entry has depth 0, so an entry at depth 64 is still copied and one at 65 is refused.
// This also bounds the open descriptors, since each folder level holds two during the recursion.
constexpr int kMaxDepth = 64;

// Reads errno, so it must directly follow the failing call.
[[noreturn]] void failErrno(const std::string& path) {
    throw FileError(path + ": " + errnoText(errno));
}

void checkOwner(const struct stat& st, uid_t owner, const std::string& path) {
    if (st.st_uid != owner)
        throw SecurityError("Source entry not owned by the requesting user: " + path);
}

// An entry's two names in messages: a failure to read names the source, a failure to write (a
// full disk) the copy, so that the message points at the file system that failed.
struct Shown {
    std::string source;
    std::string copy;

    Shown child(const std::string& name) const { return {source + "/" + name, copy + "/" + name}; }
};

void copyFileContents(int in, int out, const Shown& shown) {
    std::vector<char> buf(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failErrno(shown.source);
        }
        // End of file is tested before the deadline, so a file already written in full is not
        // reported as timed out.
        if (n == 0)
            return;
        if (RequestDeadline::passed())
            throw FileError(shown.source + ": timed out");
        if (!writeAll(out, std::string_view(buf.data(), static_cast<std::size_t>(n))))
            failErrno(shown.copy);
    }
}

// Gives the new entry on `fd` its owner and mode; root's own copy needs no owner change.
void finishEntry(int fd, mode_t mode, CopyOwner copyOwner, const std::string& shown) {
    if ((copyOwner.uid != 0 || copyOwner.gid != 0) && ::fchown(fd, copyOwner.uid, copyOwner.gid) != 0)
        failErrno(shown);
    // After the owner: a change of owner may clear bits the mode sets.
    if (::fchmod(fd, mode) != 0)
        failErrno(shown);
}

void copyEntry(int srcDir, const std::string& name, int dstDir, const std::string& dstName, uid_t owner,
               CopyOwner copyOwner, const Shown& shown, int depth) {
    if (depth > kMaxDepth)
        throw FileError(shown.source + ": nested too deeply");
    // A copy cut short by the request's deadline is removed by the caller: nothing is installed.
    if (RequestDeadline::passed())
        throw FileError(shown.source + ": timed out");
    struct stat st {};
    if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        failErrno(shown.source);
    checkOwner(st, owner, shown.source);

    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        // readlinkat does not terminate the text; the byte held back leaves room for the
        // terminator at target[n].
        const ssize_t n = ::readlinkat(srcDir, name.c_str(), target, sizeof target - 1);
        if (n < 0)
            failErrno(shown.source);
        target[n] = '\0';
        if (::symlinkat(target, dstDir, dstName.c_str()) != 0)
            failErrno(shown.copy);
        if ((copyOwner.uid != 0 || copyOwner.gid != 0) &&
            ::fchownat(dstDir, dstName.c_str(), copyOwner.uid, copyOwner.gid, AT_SYMLINK_NOFOLLOW) != 0)
            failErrno(shown.copy);
        return;
    }
    if (S_ISREG(st.st_mode)) {
        // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place; the type
        // check on the descriptor then rejects it.
        const UniqueFd in(::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (in.get() < 0)
            failErrno(shown.source);
        struct stat opened {};
        if (::fstat(in.get(), &opened) != 0)
            failErrno(shown.source);
        // Judged again on the open file: it may have been swapped since the look above.
        if (!S_ISREG(opened.st_mode))
            throw FileError(shown.source + ": not a regular file");
        checkOwner(opened, owner, shown.source);
        // O_EXCL makes an existing name an error instead of writing into it.
        const UniqueFd out(
            ::openat(dstDir, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0)
            failErrno(shown.copy);
        copyFileContents(in.get(), out.get(), shown);
        // The mode comes from the opened file, the one whose contents were copied, not from the
        // earlier look by name.
        finishEntry(out.get(), installedMode(opened.st_mode), copyOwner, shown.copy);
        // Brings out write errors the kernel had put off, while the copy can still be reported as
        // failed.
        if (::fsync(out.get()) != 0)
            failErrno(shown.copy);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        const int inFd = ::openat(srcDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inFd < 0)
            failErrno(shown.source);
        // On success the stream owns inFd, so closedir is what closes it on every later path.
        DIR* dir = ::fdopendir(inFd);
        if (!dir) {
            ::close(inFd);
            failErrno(shown.source);
        }
        struct stat opened {};
        if (::fstat(inFd, &opened) != 0) {
            // Saved first because closedir may overwrite errno.
            const int error = errno;
            ::closedir(dir);
            throw FileError(shown.source + ": " + errnoText(error));
        }
        // Compared here before checkOwner throws, so that the stream can be closed first.
        if (opened.st_uid != owner) {
            ::closedir(dir);
            checkOwner(opened, owner, shown.source);
        }
        // Leaves out "." and "..", which would send the recursion back into this folder or up to
        // its parent.
        std::vector<std::string> children;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string child = entry->d_name;
            if (child != "." && child != "..")
                children.push_back(child);
        }
        try {
            if (::mkdirat(dstDir, dstName.c_str(), 0700) != 0)
                failErrno(shown.copy);
            const UniqueFd out(
                ::openat(dstDir, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (out.get() < 0)
                failErrno(shown.copy);
            // Children are looked up through the open folder, so renaming it meanwhile cannot
            // redirect them.
            for (const std::string& child : children)
                copyEntry(::dirfd(dir), child, out.get(), child, owner, copyOwner, shown.child(child),
                          depth + 1);
            // Done after the children: until then the folder is 0700 and still belongs to the
            // helper's account.
            finishEntry(out.get(), installedMode(opened.st_mode), copyOwner, shown.copy);
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        ::closedir(dir);
        return;
    }
    throw FileError(shown.source + ": unsupported file type");
}

} // namespace

// One execute bit of any class is enough: 04700 & 0111 is 0100, which gives 0755, while 0600 gives
// 0644. The result is one of two constants, so no other source bit carries over.
mode_t installedMode(mode_t sourceMode) {
    return S_ISDIR(sourceMode) || (sourceMode & 0111) != 0 ? 0755 : 0644;
}

void copyTreeOwnedBy(const std::string& source, int destinationDir, const std::string& destinationName,
                     uid_t sourceOwner, CopyOwner copyOwner, const std::string& shownCopy) {
    // Links in the path above the source are followed here; from its last name on they are not.
    const UniqueFd srcParent(::open(parentPath(source).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (srcParent.get() < 0)
        failErrno(source);
    struct stat top {};
    if (::fstatat(srcParent.get(), fileName(source).c_str(), &top, AT_SYMLINK_NOFOLLOW) != 0)
        failErrno(source);
    // copyEntry would copy a link as a link, so a source that is itself one is refused here.
    if (S_ISLNK(top.st_mode))
        throw FileError(source + ": is a link");
    copyEntry(srcParent.get(), fileName(source), destinationDir, destinationName, sourceOwner, copyOwner,
              Shown{source, shownCopy.empty() ? destinationName : shownCopy}, 0);
}

} // namespace tarnwick::helper
