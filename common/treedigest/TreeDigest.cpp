/*
 * Reduces a file tree to one SHA-256 by feeding each entry's kind letter, relative path and
 * content into a single running hash. digestOf splits a path into parent folder and name and opens
 * the parent; digestAt starts the hash with the scheme, and Walk::entry recurses from there,
 * passing regular files to Walk::file. Each entry is opened relative to its already open folder,
 * so renaming a folder higher up does not divert the walk. Failures are thrown, and descriptors
 * are closed on the way out.
 */
#include "common/treedigest/TreeDigest.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::treedigest {

namespace {

// The walked entry has depth 0, so depth 64 is accepted and 65 throws. Each level holds an open
// folder and a stack frame with a PATH_MAX buffer, which this bounds.
constexpr int kMaxDepth = 64;

// Takes the error number as an argument because a close() before the call may overwrite errno.
[[noreturn]] void fail(const std::string& shown, int error) {
    throw TreeDigestError(shown + ": " + std::strerror(error));
}

class Hasher {
public:
    Hasher() { sha256_init(&context_); }
    void add(std::string_view bytes) {
        sha256_update(&context_, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    }
    // One field, ended by a zero byte (names and link targets never hold one).
    void field(std::string_view bytes) {
        // Without the end mark, the fields "ab", "c" and "a", "bc" would hash alike.
        add(bytes);
        add(std::string_view("\0", 1));
    }
    // Finishes the running hash, so it is called once, after the last add.
    std::string hex() {
        uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_digest(&context_, sizeof digest, digest);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string text;
        for (const uint8_t byte : digest) {
            // High half first: 0x3f gives "3", then "f". The 32 bytes become 64 digits.
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xf];
        }
        return text;
    }

private:
    sha256_ctx context_{};
};

// Holds what one walk shares. stop and visit are references and must outlive it; one buffer is
// enough because a file is read to its end before the next is opened.
struct Walk {
    Hasher hasher;
    const std::function<bool()>& stop;
    const WalkVisitor& visit;
    std::vector<char> buffer = std::vector<char>(64 * 1024);

    void checkStop(const std::string& shown) const {
        if (stop && stop())
            throw TreeDigestError(shown + ": stopped");
    }

    void file(int dirFd, const std::string& name, const std::string& relative, const std::string& shown) {
        // The entry may have been swapped since entry() looked at it: O_NOFOLLOW makes a link
        // fail, and O_NONBLOCK keeps the open from hanging on a pipe without a writer.
        const int fd =
            ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            fail(shown, errno);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            fail(shown, error);
        }
        // Checks the opened file itself, not the name, which may point to something else by now.
        if (!S_ISREG(opened.st_mode)) {
            ::close(fd);
            throw TreeDigestError(shown + ": not a regular file");
        }
        // The size ahead of the content marks where it ends, so the content may hold any bytes. A
        // file "a" with the text "hi" goes in as "F", "a", zero, "2", zero, "hi".
        hasher.add("F");
        hasher.field(relative);
        hasher.field(std::to_string(opened.st_size));
        // The file's own digest from the same reads, for a visitor that checks each file.
        std::optional<Hasher> own;
        if (visit)
            own.emplace();
        off_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                const int error = errno;
                ::close(fd);
                fail(shown, error);
            }
            if (n == 0)
                break;
            total += n;
            hasher.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (own)
                own->add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            if (stop && stop()) {
                ::close(fd);
                throw TreeDigestError(shown + ": stopped");
            }
        }
        ::close(fd);
        // The size is already in the hash and must match what followed: 12 bytes read from a file
        // that reported 10 end the walk.
        if (total != opened.st_size)
            throw TreeDigestError(shown + ": changed while it was read");
        // The visitor is told after the size check and the close, so it sees no half-read file and
        // may throw without leaking the descriptor.
        if (own)
            visit(WalkedEntry{WalkedEntry::Kind::file, relative, own->hex()});
    }

    // relative goes into the digest, shown just into error messages. As relative is empty for the
    // walked entry itself, its own name does not count, and a renamed copy gives the same digest.
    void entry(int dirFd, const std::string& name, const std::string& relative, const std::string& shown,
               int depth) {
        if (depth > kMaxDepth)
            throw TreeDigestError(shown + ": nested too deeply");
        checkStop(shown);
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(shown, errno);
        if (S_ISREG(st.st_mode)) {
            file(dirFd, name, relative, shown);
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dirFd, name.c_str(), target, sizeof target);
            if (n < 0)
                fail(shown, errno);
            // readlinkat cuts a long target without an error, so a full buffer may mean a
            // shortened one.
            if (static_cast<std::size_t>(n) >= sizeof target)
                throw TreeDigestError(shown + ": link target too long");
            hasher.add("L");
            hasher.field(relative);
            hasher.field(std::string_view(target, static_cast<std::size_t>(n)));
            if (visit)
                visit(WalkedEntry{WalkedEntry::Kind::link, relative, {}});
            return;
        }
        if (!S_ISDIR(st.st_mode))
            throw TreeDigestError(shown + ": not a file, folder or link");
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            fail(shown, errno);
        // On success the DIR owns fd and closedir closes it; just the failure branch closes it by
        // hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            const int error = errno;
            ::close(fd);
            fail(shown, error);
        }
        std::vector<std::string> children;
        // readdir returns null both at the end and on an error; errno tells them apart if it was
        // zero before.
        errno = 0;
        while (const dirent* child = ::readdir(dir)) {
            const std::string childName = child->d_name;
            if (childName != "." && childName != "..")
                children.push_back(childName);
        }
        if (errno != 0) {
            const int error = errno;
            ::closedir(dir);
            fail(shown, error);
        }
        // Byte order, whatever order the file system lists them in.
        std::sort(children.begin(), children.end());
        // Folders are hashed even when empty. No child count is needed, as each child's relative
        // path, such as "a/b", shows where it belongs.
        hasher.add("D");
        hasher.field(relative);
        try {
            if (visit)
                visit(WalkedEntry{WalkedEntry::Kind::folder, relative, {}});
            for (const std::string& child : children)
                entry(::dirfd(dir), child, relative.empty() ? child : relative + "/" + child,
                      shown + "/" + child, depth + 1);
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        ::closedir(dir);
    }
};

} // namespace

std::string digestAt(int dirFd, const std::string& name, const std::function<bool()>& stop,
                     const WalkVisitor& visit) {
    Walk walk{Hasher(), stop, visit};
    // The scheme is hashed as well as written in front, so another scheme would change the digits
    // too.
    walk.hasher.add(kScheme);
    walk.entry(dirFd, name, std::string(), name, 0);
    return std::string(kScheme) + walk.hasher.hex();
}

std::string digestOf(const std::string& path, const std::function<bool()>& stop, const WalkVisitor& visit) {
    std::string trimmed = path;
    // "/a/b/" becomes "/a/b"; otherwise the name would come out empty. A lone "/" is kept and
    // refused below.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // "b" gives "." and "b", "/b" gives "/" and "b", "/a/b" gives "/a" and "b".
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : trimmed.substr(0, slash);
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        throw TreeDigestError(path + ": not a file or folder name");
    // Links in the parent path are followed here; the rule against following starts with the last
    // component.
    const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        fail(path, errno);
    try {
        std::string digest = digestAt(dirFd, name, stop, visit);
        ::close(dirFd);
        return digest;
    } catch (...) {
        ::close(dirFd);
        throw;
    }
}

bool isDigest(std::string_view text) {
    if (!text.starts_with(kScheme))
        return false;
    text.remove_prefix(kScheme.size());
    // Checks the form alone. Upper-case digits are refused, so each digest has one spelling and
    // can be compared as text.
    return text.size() == 2 * SHA256_DIGEST_SIZE && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace tarnwick::treedigest
