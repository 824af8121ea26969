#pragma once
// Wire protocol of the privileged helper: command names, member keys, defaults and the fixed
// reply texts that the helper and its client in the tray app must agree on.

#include <cstddef>
#include <string_view>

namespace tarnwick::helperproto {

// The version "getVersion" reports; the tray app compares it with its own copy.
inline constexpr std::string_view kHelperVersion = "1.2.8";

// The helper's listening socket (root-owned, mode 0666; every peer is checked with SO_PEERCRED).
inline constexpr std::string_view kSocketPath = "/run/com.tarnwick.helper.sock";

// One request per connection: one JSON object each way, no framing. The helper reads until one
// complete JSON value or end of stream, at most this many bytes and this long.
inline constexpr std::size_t kMaxRequestBytes = 64 * 1024;
inline constexpr int kRequestTimeoutMs = 5000;
// Every request is answered within this long of its connection being accepted: reading it and
// running its command share the time, and tools still running at the end are stopped and count
// as failed. A client must wait longer than this, so that it never reports a failure for a change
// the helper then applies.
inline constexpr int kRequestDeadlineMs = 6000;
static_assert(kRequestDeadlineMs > kRequestTimeoutMs);
// Connections one user may hold open at once; more are refused at once. Unlisted users hold none.
inline constexpr int kMaxConnectionsPerUser = 4;
// All connections being served at once; more are refused at once.
inline constexpr int kMaxConnections = 32;

namespace command {
inline constexpr std::string_view kGetVersion = "getVersion";
inline constexpr std::string_view kSetSystemProxy = "setSystemProxy";
inline constexpr std::string_view kSetSystemDNS = "setSystemDNS";
inline constexpr std::string_view kFlushDNSCache = "flushDNSCache";
inline constexpr std::string_view kStartKernel = "startKernel";
inline constexpr std::string_view kStopKernel = "stopKernel";
inline constexpr std::string_view kInstallUpdate = "installUpdate";
} // namespace command

namespace key {
inline constexpr std::string_view kCommand = "command";
// reply
inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kMessage = "message";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kPid = "pid"; // also the request member of stopKernel
// setSystemProxy
inline constexpr std::string_view kEnabled = "enabled"; // also setSystemDNS
inline constexpr std::string_view kServer = "server";
inline constexpr std::string_view kPort = "port";
inline constexpr std::string_view kExceptions = "exceptions";
// setSystemDNS
inline constexpr std::string_view kDns = "dns";
// startKernel
inline constexpr std::string_view kExecutablePath = "executablePath";
inline constexpr std::string_view kArguments = "arguments";
inline constexpr std::string_view kWorkDirectory = "workDirectory";
inline constexpr std::string_view kLogFile = "logFile";
// installUpdate
inline constexpr std::string_view kSourcePath = "sourcePath";
inline constexpr std::string_view kTargetPath = "targetPath";
// The digest of the source as the app checked it ("tree-sha256-v1:" + hex, common/treedigest);
// required: the helper installs its copy only when that copy has this digest. Helpers before
// it ignore the member, and it refuses requests without it.
inline constexpr std::string_view kSourceDigest = "sourceDigest";
// One update of several entries: the app's name for it (kUpdateIdChars, at most 64), the same in
// each of its requests, and true in the request of its last entry. The helper keeps the old
// copies until the last entry is in, puts them all back when one entry fails, and starts the app
// only after the last. Without an id a request is an update of its own.
inline constexpr std::string_view kUpdateId = "updateId";
inline constexpr std::string_view kLastEntry = "lastEntry";
// In the failure reply of an entry of such an update: the entries (as in kUpdatableEntries) put
// back, and those that could not be, each as "<entry>: <cause>".
inline constexpr std::string_view kPutBack = "putBack";
inline constexpr std::string_view kNotPutBack = "notPutBack";
} // namespace key

inline constexpr std::string_view kUpdateIdChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-";
inline constexpr std::size_t kMaxUpdateIdLength = 64;

namespace defaults {
inline constexpr std::string_view kProxyServer = "127.0.0.1";
inline constexpr int kProxyPort = 17890;
inline constexpr std::string_view kProxyExceptions[] = {"localhost", "127.0.0.1", "*.local"};
inline constexpr std::string_view kHijackDns = "198.18.0.1";
} // namespace defaults

// The core's command-line flags that startKernel accepts, each followed by one path.
namespace coreflag {
inline constexpr std::string_view kWorkDir = "-d";
inline constexpr std::string_view kControlSocket = "-ext-ctl-unix";
inline constexpr std::string_view kConfigFile = "-f";
} // namespace coreflag

namespace text {
inline constexpr std::string_view kInvalidRequestFormat = "Invalid request format";
inline constexpr std::string_view kUnknownCommandPrefix = "Unknown command: ";
inline constexpr std::string_view kPermissionDenied = "Permission denied";
inline constexpr std::string_view kTooManyConnections = "Too many open connections";
// The request's time ran out before its command could start (another command held the helper).
inline constexpr std::string_view kRequestTimedOut = "Request timed out";
inline constexpr std::string_view kMissingEnabled = "Missing 'enabled' parameter";
inline constexpr std::string_view kMissingRequired = "Missing required parameters";
inline constexpr std::string_view kMissingPid = "Missing 'pid' parameter";
inline constexpr std::string_view kFailedToGetServices = "Failed to get network services";
inline constexpr std::string_view kProxyEnabled = "Proxy enabled";
inline constexpr std::string_view kProxyDisabled = "Proxy disabled";
inline constexpr std::string_view kProxyNotApplied = "Failed to set system proxy";
inline constexpr std::string_view kDnsHijackedPrefix = "DNS hijacked to "; // + dns + ", " + n + suffix
inline constexpr std::string_view kDnsRestoredPrefix = "DNS restored, ";   // + n + suffix
inline constexpr std::string_view kServicesUpdatedSuffix = " services updated";
inline constexpr std::string_view kNoSavedDns = "No saved DNS to restore";
inline constexpr std::string_view kDnsNotApplied = "Failed to set DNS on any service";
inline constexpr std::string_view kDnsNotRestored = "Failed to restore DNS on any service";
inline constexpr std::string_view kDnsNotSaved = "Failed to save original DNS";
inline constexpr std::string_view kDnsCacheFlushed = "DNS cache flushed";
inline constexpr std::string_view kSecurityPrefix = "Security: ";
inline constexpr std::string_view kPathNotAllowedPrefix = "Path not allowed: ";
inline constexpr std::string_view kFailedToStartPrefix = "Failed to start: ";
inline constexpr std::string_view kCoreStarted = "Kernel started";
inline constexpr std::string_view kCoreStopped = "Kernel stopped";
inline constexpr std::string_view kCoreForceStopped = "Kernel force stopped";
inline constexpr std::string_view kFailedToStop = "Failed to stop, process may not exist";
inline constexpr std::string_view kUpdateSuccessful = "Update successful, app will restart";
// An entry of an update of several, before its last.
inline constexpr std::string_view kEntryInstalled = "Entry installed";
inline constexpr std::string_view kInvalidUpdateId = "Invalid update id";
// A later entry of an update that was put back meanwhile (another request came before its last).
inline constexpr std::string_view kUpdatePutBack = "The update was put back; start it again";
inline constexpr std::string_view kSourceNotFound = "Source file not found";
inline constexpr std::string_view kBackupFailedPrefix = "Backup failed: ";
inline constexpr std::string_view kCopyFailedPrefix = "Copy failed: ";
// After "Security: ".
inline constexpr std::string_view kSourceDigestMissing = "No digest of the update's files was given";
inline constexpr std::string_view kSourceChanged = "The update's files changed after their digest was taken";
} // namespace text

} // namespace tarnwick::helperproto
