#pragma once
// Names of the per-user runtime folder and the core's control socket; plain C++ so the helper
// and the scripts' documentation share them.

namespace tarnwick::paths {

// Inside $XDG_RUNTIME_DIR (or /tmp/tarnwick-<uid> without it): "<runtime>/tarnwick/".
inline constexpr const char* kRuntimeFolderName = "tarnwick";
inline constexpr const char* kCoreSocketName = "tarnwick.sock";
inline constexpr const char* kPidFileName = "tarnwick.pid";
inline constexpr const char* kFallbackRuntimePrefix = "/tmp/tarnwick-";

} // namespace tarnwick::paths
