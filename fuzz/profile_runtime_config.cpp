// The runtime configuration generator over any profile: it writes a configuration or fails with
// YamlError (written in pieces, ProfileError for bytes that are not UTF-8), what it writes loads again (and
// generates again), the port it hands on with it is the port a read of what it wrote gives, and written in
// pieces it gives the same bytes. Read as the core reads it (the last of a repeated key, "<<" merged), it
// keeps the app's controller and secret, no inbound beyond loopback while Allow LAN is off, no capture
// outside enhanced mode and in it none of a subscription's but the app's "tun"; no provider's file lands on
// the core's configuration, its cache, the web dashboard's folder or where a configuration waits for the
// core's test, and a subscription's stay in the provider folders. Input: [enhanced-mode, Allow LAN and origin
// flags][profile bytes].
#include "common/yaml/MergeKeys.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/profiles/CoreControlGuard.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/ManagedConfig.h"
#include "menubar/profiles/ManagedSettingsSource.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "menubar/profiles/RuntimeSecret.h"

#include <QDir>

#include <set>

using namespace tarnwick;

namespace {

struct FixedSettings final : profiles::ManagedSettingsSource {
    AdvanceSettings advance;
    AdvanceSettings advanceSettings() override { return advance; }
};

// The value the core reads: the last entry naming the key.
const yaml::Node* coreValue(const yaml::Node& mapping, std::string_view key) {
    const yaml::Node* found = nullptr;
    if (!mapping.isMapping())
        return found;
    for (const yaml::MapEntry& entry : mapping.entries()) {
        if (entry.key.isScalar() && entry.key.text() == key)
            found = &entry.value;
    }
    return found;
}

// A nested mapping with its "<<" merged, as the core reads it; a null node where the core
// refuses the merge.
yaml::Node mergedOrNull(const yaml::Node& mapping) {
    try {
        return yaml::withMergeKeys(mapping);
    } catch (const yaml::YamlError&) {
        return yaml::Node::null();
    }
}

// "host:port" with a loopback host, as the core's network library splits it.
bool onLoopback(const std::string& address) {
    std::string host;
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string::npos)
            return false;
        host = address.substr(1, close - 1);
    } else {
        const std::size_t colon = address.rfind(':');
        host = colon == std::string::npos ? address : address.substr(0, colon);
    }
    return profiles::isLoopbackAddress(host);
}

const QString kCoreHome = QStringLiteral("/fuzz/data/work");
const QString kStagingFolder = QStringLiteral("/fuzz/data/staging");

// The keys enhanced mode writes into the "tun" it owns.
const std::set<std::string> kAppTunKeys = {
    "enable", "stack",         "dns-hijack",    "auto-route", "auto-detect-interface",
    "mtu",    "inet4-address", "inet6-address", "recvmsgx",   "sendmsgx"};

// Whether a provider's path, resolved as the core resolves it (joined to its home and cleaned),
// keeps off the app's files there and, for a subscription, stays in `folder`.
bool providerPathAllowed(const yaml::Node& path, bool downloaded, const char* folder) {
    if (!path.isScalar() || (!path.tag().empty() && path.tag() != "tag:yaml.org,2002:str"))
        return path.isScalar() && path.isNull();
    if (path.isNull() || path.text().empty())
        return true;
    const QString text = QString::fromUtf8(path.text());
    const QString resolved = QDir::cleanPath(text.startsWith('/') ? text : kCoreHome + '/' + text);
    if (resolved == kStagingFolder || resolved.startsWith(kStagingFolder + '/'))
        return false;
    for (const char* file : {"/config.yaml", "/.minimal-config.yaml", "/cache.db", "/ui"}) {
        const QString own = kCoreHome + QLatin1String(file);
        if (resolved == own || resolved.startsWith(own + '/'))
            return false;
    }
    return !downloaded || resolved.startsWith(kCoreHome + '/' + QLatin1String(folder) + '/');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static FixedSettings settings;
    profiles::RuntimeSecret secret(std::optional<QString>(QStringLiteral("fuzz-secret")));
    const profiles::ManagedConfigRegistry registry(settings, secret);
    const profiles::RuntimeConfigGenerator generator(
        registry, settings, secret, [] { return QStringList{"DOMAIN-SUFFIX,example.com,DIRECT"}; }, "1.0");
    EnhancedModeSettings enhanced;
    enhanced.managed = data[0] & 1;
    enhanced.enabled = data[0] & 2;
    enhanced.autoRoute = data[0] & 4;
    settings.advance.allowLan = data[0] & 8;
    const bool downloaded = data[0] & 16;
    const QByteArray profile = fuzz::bytesOf(data + 1, size - 1);

    profiles::GeneratedConfig generated;
    bool failed = false;
    try {
        profiles::GenerationInputs inputs = generator.inputs();
        inputs.downloadedProfile = downloaded;
        inputs.coreHome = kCoreHome;
        inputs.stagingFolder = kStagingFolder;
        generated = generator.generateFrom(inputs, profile, enhanced);
    } catch (const yaml::YamlError&) {
        failed = true;
    }
    // The start writes the same generation piece by piece into the file.
    QByteArray pieces;
    try {
        profiles::GenerationInputs inputs = generator.inputs();
        inputs.downloadedProfile = downloaded;
        inputs.coreHome = kCoreHome;
        inputs.stagingFolder = kStagingFolder;
        const profiles::GeneratedConfig streamed = generator.generateFrom(
            inputs, profile, enhanced,
            [&pieces](const char* piece, std::size_t length) { pieces.append(piece, qsizetype(length)); });
        fuzz::require(!failed && streamed.mixedPort == generated.mixedPort &&
                          streamed.secret == generated.secret,
                      "a generation written in pieces finds what the whole one finds");
    } catch (const yaml::YamlError&) {
        fuzz::require(failed, "a generation written in pieces fails where the whole one fails");
    } catch (const profiles::ProfileError&) {
        // Bytes that are not UTF-8 come back whole from the generation, and are never written.
        fuzz::require(!failed && pieces.isEmpty() && generated.bytes == profile && !generated.mixedPort,
                      "a generation written in pieces refuses only what it cannot read");
        return 0;
    }
    if (failed)
        return 0;
    fuzz::require(pieces == generated.bytes, "a generation written in pieces gives the same bytes");
    const QByteArray& written = generated.bytes;
    if (!generated.mixedPort)
        return 0; // not UTF-8 or empty: handed on unchanged
    fuzz::require(*generated.mixedPort == profiles::runtimeMixedPortOf(written),
                  "the generation's port is the written configuration's");
    yaml::Node root;
    try {
        root = yaml::load(std::string_view(written.constData(), std::size_t(written.size())));
        generator.generate(written, enhanced);
    } catch (const yaml::YamlError&) {
        fuzz::require(false, "a generated configuration loads and generates again");
    }
    if (!root.isMapping())
        return 0;
    // From here on the output as the core reads it: the last of a repeated key, "<<" merged.
    try {
        root = yaml::withMergeKeys(std::move(root));
    } catch (const yaml::YamlError&) {
        return 0; // the core refuses it
    }
    const yaml::Node* secretNode = coreValue(root, "secret");
    fuzz::require(generated.secret && !generated.secret->trimmed().isEmpty() && secretNode &&
                      secretNode->isScalar() && QString::fromUtf8(secretNode->text()) == *generated.secret,
                  "a profile's blank secret never replaces the app's");
    fuzz::require(!downloaded || *generated.secret == QStringLiteral("fuzz-secret"),
                  "a subscription's secret never replaces the app's");
    for (const char* key : profiles::kForeignControllerKeys)
        fuzz::require(!coreValue(root, key), "no controller besides the app's");
    for (const auto& [key, folder] :
         {std::pair{"proxy-providers", "proxies"}, std::pair{"rule-providers", "rules"}}) {
        const yaml::Node* providers = coreValue(root, key);
        if (!providers || !providers->isMapping())
            continue;
        const yaml::Node merged = mergedOrNull(*providers);
        if (!merged.isMapping())
            continue;
        for (const yaml::MapEntry& entry : merged.entries()) {
            const yaml::Node provider =
                entry.value.isMapping() ? mergedOrNull(entry.value) : yaml::Node::null();
            if (!provider.isMapping())
                continue;
            for (const yaml::MapEntry& field : provider.entries()) {
                if (field.key.isScalar() &&
                    QString::fromUtf8(field.key.text()).compare(QLatin1String("path"), Qt::CaseInsensitive) ==
                        0)
                    fuzz::require(providerPathAllowed(field.value, downloaded, folder),
                                  "no provider's file on the app's own, a subscription's in its folder");
            }
        }
    }
    // In enhanced mode a subscription's capture goes too; the "tun" left is the app's own.
    const bool enhancedOn = enhanced.managed && enhanced.enabled;
    if (enhancedOn && downloaded) {
        for (const char* key : {"iptables", "ebpf"})
            fuzz::require(!coreValue(root, key), "no capture of a subscription's own in enhanced mode");
        if (const yaml::Node* tun = coreValue(root, "tun"); tun && tun->isMapping()) {
            for (const yaml::MapEntry& field : tun->entries())
                fuzz::require(field.key.isScalar() && kAppTunKeys.count(std::string(field.key.text())),
                              "in enhanced mode a subscription's tun is the app's own");
        }
    }
    if (!enhancedOn || downloaded) {
        if (!enhancedOn) {
            for (const char* key : {"tun", "iptables", "ebpf"})
                fuzz::require(!coreValue(root, key),
                              "no capture of the system's traffic outside enhanced mode");
        }
        if (const yaml::Node* listeners = coreValue(root, "listeners");
            listeners && listeners->isSequence()) {
            for (const yaml::Node& item : listeners->items()) {
                const yaml::Node listener = mergedOrNull(item);
                const yaml::Node* type = coreValue(listener, "type");
                fuzz::require(
                    !type || !type->isScalar() ||
                        QString::fromUtf8(type->text()).compare(QLatin1String("tun"), Qt::CaseInsensitive) !=
                            0,
                    "no TUN listener outside enhanced mode, nor a subscription's in it");
            }
        }
    }
    if (settings.advance.allowLan)
        return 0;
    if (const yaml::Node* listeners = coreValue(root, "listeners"); listeners && listeners->isSequence()) {
        for (const yaml::Node& item : listeners->items()) {
            if (!item.isMapping())
                continue;
            const yaml::Node listener = mergedOrNull(item);
            const yaml::Node* listen = coreValue(listener, "listen");
            fuzz::require(listen && listen->isScalar() && profiles::isLoopbackAddress(listen->text()),
                          "no listener beyond loopback while Allow LAN is off");
        }
    }
    if (const yaml::Node* tunnels = coreValue(root, "tunnels"); tunnels && tunnels->isSequence()) {
        for (const yaml::Node& item : tunnels->items()) {
            std::optional<std::string> address;
            if (item.isScalar() && !item.isNull()) {
                const QStringList parts = QString::fromUtf8(item.text()).split(QLatin1Char(','));
                if (parts.size() >= 2)
                    address = parts[1].trimmed().toStdString();
            } else if (item.isMapping()) {
                const yaml::Node tunnel = mergedOrNull(item);
                if (const yaml::Node* value = coreValue(tunnel, "address"); value && value->isScalar())
                    address = std::string(value->text());
            }
            fuzz::require(!address || onLoopback(*address),
                          "no tunnel beyond loopback while Allow LAN is off");
        }
    }
    if (const yaml::Node* dns = coreValue(root, "dns"); dns && dns->isMapping()) {
        const yaml::Node merged = mergedOrNull(*dns);
        const yaml::Node* listen = coreValue(merged, "listen");
        fuzz::require(!listen || (listen->isScalar() && (listen->isNull() || listen->text().empty() ||
                                                         onLoopback(std::string(listen->text())))),
                      "no DNS server beyond loopback while Allow LAN is off");
    }
    if (const yaml::Node* tuic = coreValue(root, "tuic-server"); tuic && !tuic->isNull()) {
        const yaml::Node merged = mergedOrNull(*tuic);
        const yaml::Node* listen = merged.isMapping() ? coreValue(merged, "listen") : nullptr;
        fuzz::require(listen && listen->isScalar() && onLoopback(std::string(listen->text())),
                      "no TUIC server beyond loopback while Allow LAN is off");
    }
    for (const char* key : {"ss-config", "vmess-config"}) {
        const yaml::Node* server = coreValue(root, key);
        fuzz::require(!server || server->isNull() || (server->isScalar() && server->text().empty()),
                      "no legacy server while Allow LAN is off");
    }
    return 0;
}
