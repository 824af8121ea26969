#pragma once
// File and path operations of the helper that never follow a link where a root-owned action
// could be redirected, and that write files atomically.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tarnwick::helper {

// mkdir -p; failures are left to the caller's next step. True when `path` is a folder afterwards.
bool makeDirectories(const std::string& path, mode_t mode);

// Writes every byte (retrying short writes and EINTR); false on error.
bool writeAll(int fd, std::string_view data);

// Whether anything (a dangling link too) exists at `path`.
bool pathExists(const std::string& path);

// The file's contents, at most `maxBytes` (FileError when larger, missing or unreadable).
// With `noFollow` a link at the last component is refused.
std::string readFileBounded(const std::string& path, std::size_t maxBytes, bool noFollow);

// Replaces `path` with `data` through a sibling temporary file and rename; FileError on failure.
void writeFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// rm -rf without following links; FileError on failure. Nothing at `path` is not an error.
void removeTree(const std::string& path);
// The same for the entry `name` of the open folder `dirFd` (`shown` names it in errors).
void removeTreeAt(int dirFd, const std::string& name, const std::string& shown);

// An open descriptor, closed with its owner.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// "/a/./b/../c" -> "/a/c"; trailing slashes dropped.
std::string lexicallyNormal(const std::string& path);
// True when `path` is `folder` itself or lies below it (both compared lexically).
bool isSameOrInside(const std::string& path, const std::string& folder);
// True when `path` lies strictly below `folder`.
bool isStrictlyInside(const std::string& path, const std::string& folder);

// realpath(3); nullopt when it cannot be resolved.
std::optional<std::string> realPath(const std::string& path);

// The path of an open descriptor as the kernel sees it (/proc/self/fd/N).
std::optional<std::string> pathOfDescriptor(int fd);

// The folder part of `path` ("/a/b" -> "/a", "b" -> ".").
std::string parentPath(const std::string& path);
std::string fileName(const std::string& path);

} // namespace tarnwick::helper
