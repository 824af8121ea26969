#pragma once
// The proxies a configuration names with a server, and the providers whose cache files name more:
// read from a loaded tree, and remembered by the runtime configuration's writer for the file it
// wrote, so that the servers' location refresh does not load megabytes again for them.

#include "common/yaml/Node.h"

#include <QString>

#include <optional>
#include <vector>

namespace tarnwick::profiles {

struct ProxyEntry {
    QString name;
    QString server;
    bool operator==(const ProxyEntry&) const = default;
};

struct ProviderConfig {
    QString name;
    QString url;
    QString additionalPrefix;
    QString additionalSuffix;
    bool operator==(const ProviderConfig&) const = default;
};

struct RuntimeProxies {
    std::vector<ProxyEntry> proxies;
    std::vector<ProviderConfig> providers;
    // The core answers DNS queries ("/dns/query") with this configuration.
    bool coreDns = false;
};

// (name, server) of each item of "proxies" (or of the root when it is a sequence) that is a
// mapping with both as non-empty scalars, in order.
std::vector<ProxyEntry> proxyEntriesOf(const yaml::Node& root);
// The entries of "proxy-providers" that are mappings with a non-empty scalar "url", in order,
// with their "override"'s "additional-prefix" and "additional-suffix".
std::vector<ProviderConfig> proxyProvidersOf(const yaml::Node& root);

// Whether the core runs its DNS with the configuration `root`: "dns" is a mapping whose "enable" is
// true (the core also takes "yes" and "on" for a flag); otherwise it refuses every query.
bool coreDnsEnabledIn(const yaml::Node& root);

// Records `proxies` as what the file at `path` names as it is now; one file is remembered, and
// the record holds while the file keeps its device, inode, size and times (menubar/foundation/FileStamp.h).
void rememberRuntimeProxies(const QString& path, RuntimeProxies proxies);
// What was remembered for the file at `path` as it is now, handed over once; none otherwise.
std::optional<RuntimeProxies> takeRememberedRuntimeProxies(const QString& path);

} // namespace tarnwick::profiles
