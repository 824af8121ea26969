#include "menubar/stats/ProxyListReader.h"

#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "menubar/foundation/Logger.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QUtf8StringView>

#include <arpa/inet.h>

#include <optional>

namespace tarnwick::stats {

namespace {

const QString kProxyListReaderCategory = QStringLiteral("ProxyLocation");

// Configurations and provider caches are written by the core from subscriptions: a few MiB at
// most. The bounds keep a hostile file from exhausting memory or the stack.
yaml::LoadLimits proxyFileLimits() {
    yaml::LoadLimits limits;
    limits.maxInputBytes = 32 * 1024 * 1024;
    limits.maxDepth = 64;
    limits.maxNodes = 500'000; // a list of 10,000 proxies is about 150,000
    limits.maxAliases = 10'000;
    return limits;
}

QByteArray readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProxyListError("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    if (file.size() > static_cast<qint64>(proxyFileLimits().maxInputBytes))
        return QByteArray(); // too large to be a real list: read as empty
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ProxyListError("Cannot read " + path.toStdString() + ": " + file.errorString().toStdString());
    return bytes;
}

// The single document of valid UTF-8 bytes, or nothing. The check does not build a decoded
// copy of a configuration that can be megabytes long.
std::optional<yaml::Node> parseDocument(const QByteArray& bytes) {
    if (!QUtf8StringView(bytes).isValidUtf8())
        return std::nullopt;
    try {
        return yaml::loadDocument(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                  proxyFileLimits());
    } catch (const yaml::YamlError&) {
        // The core refuses such a file and says so; for the map it just lists no proxies.
        return std::nullopt;
    }
}

std::vector<ProxyEntry> proxiesOf(const std::optional<yaml::Node>& root) {
    return root ? profiles::proxyEntriesOf(*root) : std::vector<ProxyEntry>();
}

std::vector<ProviderConfig> providersOf(const std::optional<yaml::Node>& root) {
    return root ? profiles::proxyProvidersOf(*root) : std::vector<ProviderConfig>();
}

} // namespace

std::vector<ProxyEntry> parseProxyList(const QString& path) {
    return proxiesOf(parseDocument(readWhole(path)));
}

std::vector<ProviderConfig> parseProxyProviders(const QString& configPath) {
    try {
        return providersOf(parseDocument(readWhole(configPath)));
    } catch (const ProxyListError&) {
        return {};
    }
}

QString providerCacheFileName(const QString& url) {
    return QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
}

ConfiguredProxies loadConfiguredProxies(const QString& workDirectory) {
    const QString configPath = workDirectory + QStringLiteral("/config.yaml");
    ConfiguredProxies configured;
    std::vector<ProxyEntry>& all = configured.entries;
    if (!QFileInfo::exists(configPath))
        return configured;
    std::vector<ProviderConfig> providers;
    std::optional<profiles::RuntimeProxies> written = profiles::takeRememberedRuntimeProxies(configPath);
    if (written && QFileInfo(configPath).size() > static_cast<qint64>(proxyFileLimits().maxInputBytes))
        written.reset(); // read below as the reader reads any file that large
    if (written) {
        all = std::move(written->proxies);
        providers = std::move(written->providers);
        configured.coreDns = written->coreDns;
        logDebug(kProxyListReaderCategory,
                 QStringLiteral("Parsed %1 local proxies from config.yaml").arg(all.size()));
    } else {
        // One read and one parse serve the local proxies and the providers.
        std::optional<yaml::Node> root;
        try {
            root = parseDocument(readWhole(configPath));
            all = proxiesOf(root);
            logDebug(kProxyListReaderCategory,
                     QStringLiteral("Parsed %1 local proxies from config.yaml").arg(all.size()));
        } catch (const ProxyListError&) {
            // No local entries, and no providers either.
        }
        providers = providersOf(root);
        configured.coreDns = root && profiles::coreDnsEnabledIn(*root);
    }
    if (providers.empty()) {
        logDebug(kProxyListReaderCategory, QStringLiteral("No proxy-providers in config.yaml"));
        return configured;
    }
    for (const ProviderConfig& p : providers) {
        const QString digest = providerCacheFileName(p.url);
        const QString cachePath = workDirectory + QStringLiteral("/proxies/") + digest;
        if (!QFileInfo::exists(cachePath)) {
            logDebug(kProxyListReaderCategory,
                     QStringLiteral("Cache file not found for provider '%1': %2").arg(p.name, digest));
            continue;
        }
        std::vector<ProxyEntry> entries;
        try {
            entries = parseProxyList(cachePath);
        } catch (const ProxyListError&) {
            continue; // like a missing cache: the core writes it again on its next update
        }
        if (!p.additionalPrefix.isEmpty() || !p.additionalSuffix.isEmpty()) {
            for (ProxyEntry& e : entries)
                e.name = p.additionalPrefix + e.name + p.additionalSuffix;
        }
        logDebug(kProxyListReaderCategory,
                 QStringLiteral("Parsed %1 proxies from provider '%2'").arg(entries.size()).arg(p.name));
        all.insert(all.end(), entries.begin(), entries.end());
    }
    logDebug(kProxyListReaderCategory, QStringLiteral("Parsed %1 proxies total").arg(all.size()));
    return configured;
}

bool isIPLiteral(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0'))
        return false;
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
           ::inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

} // namespace tarnwick::stats
