#pragma once
// The proxies named by the runtime configuration and by the core's provider cache files: each
// proxy's name and server, and the providers whose cache files hold more of them. The files come
// from outside (subscriptions), so the YAML is read within fixed bounds.

#include "common/error/Error.h"
#include "menubar/profiles/RuntimeProxies.h"

#include <QString>

#include <vector>

namespace tarnwick::stats {

class ProxyListError : public Error {
public:
    explicit ProxyListError(const std::string& description)
        : Error(ErrorCategory::Io, description) {}
};

using ProxyEntry = profiles::ProxyEntry;
using ProviderConfig = profiles::ProviderConfig;

// (name, server) of each usable item of "proxies" (or of the root when it is a sequence), in
// order. Throws ProxyListError only when the file cannot be read; text that is not UTF-8, not
// YAML, too large or too deep gives an empty list.
std::vector<ProxyEntry> parseProxyList(const QString& path);

// The entries of "proxy-providers" that have a "url", in document order; empty on any problem.
std::vector<ProviderConfig> parseProxyProviders(const QString& configPath);

// The core's cache file name for a provider: 32 lower-case hex digits of the MD5 of its URL.
QString providerCacheFileName(const QString& url);

// What the running configuration names: its proxies, and whether the core answers DNS queries.
struct ConfiguredProxies {
    std::vector<ProxyEntry> entries;
    bool coreDns = false;
};

// Local proxies of "<work>/config.yaml", then each provider's cached proxies (prefix and suffix
// applied). Logs what it read under "ProxyLocation". Empty when there is no configuration. What
// the configuration's writer remembered for the file as it is now is taken without reading it.
ConfiguredProxies loadConfiguredProxies(const QString& workDirectory);

// Whether `text` is a complete IPv4 dotted quad or IPv6 address.
bool isIPLiteral(const QString& text);

} // namespace tarnwick::stats
