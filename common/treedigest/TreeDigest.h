#pragma once
// The SHA-256 digest of a file tree (a file, a link or a folder with everything in it), as the
// tray app takes it of an unpacked update and the helper takes it again of its own copy before
// putting that copy in place. Links are never followed. Names, contents, link targets and the
// kind of each entry count; modes, owners and times do not (the helper sets its own).

#include "common/error/Error.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::treedigest {

// The written form: this scheme, then 64 lower-case hex digits. A later form gets a new scheme,
// so that a peer never compares digests of two different walks.
inline constexpr std::string_view kScheme = "tree-sha256-v1:";

class TreeDigestError : public Error {
public:
    explicit TreeDigestError(const std::string& description)
        : Error(ErrorCategory::Io, description) {}
};

// One entry of a walk as it went into the digest.
struct WalkedEntry {
    enum class Kind { file, folder, link };
    Kind kind;
    // Below the walked entry, "/" between names; empty for the walked entry itself.
    std::string relative;
    // Files: the SHA-256 (lower-case hex) of the very bytes the digest took in.
    std::string sha256;
};

// Called for each entry as it is taken in; what it throws ends the walk.
using WalkVisitor = std::function<void(const WalkedEntry&)>;

// The digest of the entry `name` of the open folder `dirFd`, in the written form. `stop`, when
// given, is asked between entries and blocks; true ends the walk with TreeDigestError. Throws
// TreeDigestError for anything unreadable, any entry other than a file, folder or link, a tree
// nested more than 64 folders deep, or a file that changes size while it is read.
std::string digestAt(int dirFd, const std::string& name, const std::function<bool()>& stop = {},
                     const WalkVisitor& visit = {});

// The same for a path (its last component is not followed either).
std::string digestOf(const std::string& path, const std::function<bool()>& stop = {},
                     const WalkVisitor& visit = {});

// Whether `text` is a digest in the written form.
bool isDigest(std::string_view text);

} // namespace tarnwick::treedigest
