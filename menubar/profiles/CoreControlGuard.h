#pragma once
// What a profile may not decide in the runtime configuration: who controls the core, whether its
// inbounds reach beyond this machine, and whether the core writes downloads over the app's own
// files. A profile or subscription is outside input; the app's own controller (the socket and
// 127.0.0.1:9090 with the user's secret) stays the only one.

#include "common/yaml/Node.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::profiles {

// Controllers besides the app's own; never written into the runtime configuration.
inline constexpr std::array<const char*, 4> kForeignControllerKeys = {
    "external-controller-tls", "external-controller-unix", "external-controller-pipe", "external-doh-server"};

// The address a listener is bound to while "Allow LAN" is off.
inline constexpr const char* kLoopbackListen = "127.0.0.1";

// True for an IPv4 address in 127.0.0.0/8, "::1" or an IPv4-mapped loopback address, written
// as an address (no host name, port or zone).
bool isLoopbackAddress(std::string_view text);

// What the guard lets through, taken from the settings of this generation.
struct CoreControlPolicy {
    // The user's own secret; empty leaves an unusable secret as it is.
    QString appSecret;
    // "Allow LAN": inbounds keep the addresses the profile gives them.
    bool allowLan = false;
    // Enhanced mode managed and on: the system-wide capture ("tun", "iptables", "ebpf", TUN
    // listeners) is the app's to switch on.
    bool enhancedMode = false;
    // The profile came with a subscription: its secret is known to whoever served it, and its
    // providers' files belong in the core's provider folders.
    bool downloaded = false;
    // The core's home folder ("-d"), which the core resolves provider paths against. Empty:
    // relative paths are read on their own, and an absolute one counts as outside it.
    QString coreHome;
    // Where the app stages a runtime configuration for the core's test (DataFolder::
    // stagingDirectory), outside the home; empty when not known.
    QString stagingFolder;
};

// Applied to the tree after the managed keys are written, reading each key as the core does (the
// last of a repeated key wins, "<<" merged): "<<" at the top is resolved first (the core merges
// it, so it could carry the keys below); a "secret" that is blank, null or no text, or any secret
// of a downloaded profile, becomes `appSecret`; the foreign controller keys go; unless
// `allowLan`, every inbound the core opens (listeners, tunnels, "dns.listen",
// "tuic-server.listen") is bound to kLoopbackListen or dropped when it cannot be, and the legacy
// "ss-config" and "vmess-config" servers go; unless `enhancedMode`, the capture goes, and in it a
// downloaded profile's "iptables", "ebpf" and TUN listeners go and its "tun" is emptied for the
// app's own. A
// "proxy-providers" or "rule-providers" entry's "path" goes when, cleaned as the core cleans it,
// it names the core's configuration, its cache or the web dashboard's folder "ui" in the core's
// home, lies in `stagingFolder`, or is not plain text; a downloaded profile's also when it lies outside
// "proxies/" or "rules/" (the core then keeps the file there). Returns one line per change, for the log.
// Throws yaml::YamlError for a "<<" the core refuses.
QStringList keepCoreControl(yaml::Node& root, const CoreControlPolicy& policy);

// Throws yaml::YamlError (RepeatedKey) naming the first top-level key the profile names twice: the
// core would run the last of them, the app reads the first. "<<" may repeat.
void refuseRepeatedTopLevelKeys(const yaml::Node& root);

// Logs each change (WARN, "Config") with the profile's name.
void logCoreControlChanges(const QString& profileName, const QStringList& changes);

} // namespace tarnwick::profiles
