#include "menubar/profiles/CoreControlGuard.h"

#include "common/names/ShownName.h"
#include "common/yaml/MergeKeys.h"
#include "common/yaml/YamlError.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/YamlNodeOps.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

namespace tarnwick::profiles {

namespace {

const QString kCoreControlCategory = QStringLiteral("Config");
const QString kGuardLanOff = QStringLiteral(" (Allow LAN is off)");
const QString kGuardEnhancedOff = QStringLiteral(" (enhanced mode is off)");
const QString kGuardCaptures = QStringLiteral(" removed: it captures the system's traffic");
const QString kGuardAppTunOnly = QStringLiteral(" (enhanced mode captures with the app's TUN only)");

QString shownText(std::string_view text) {
    return names::shownName(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The value the core reads for `key`: the last entry that names it.
yaml::Node* coreValue(yaml::Node& mapping, std::string_view key) {
    yaml::Node* found = nullptr;
    for (yaml::MapEntry& entry : mapping.entries()) {
        if (entry.key.isScalar() && entry.key.text() == key)
            found = &entry.value;
    }
    return found;
}

// Sets `key` to `value` and drops every other entry naming it, so no later one overrides it.
void setOnly(yaml::Node& mapping, std::string_view key, yaml::Node value) {
    setYamlMappingValue(mapping, QString::fromUtf8(key.data(), qsizetype(key.size())), std::move(value));
    bool first = true;
    std::vector<yaml::MapEntry>& entries = mapping.entries();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const yaml::MapEntry& entry) {
                                     if (!entry.key.isScalar() || entry.key.text() != key)
                                         return false;
                                     return !std::exchange(first, false);
                                 }),
                  entries.end());
}

// A nested mapping as the core reads it: its own "<<" merged in.
void mergeInPlace(yaml::Node& mapping) {
    if (yaml::hasMergeKey(mapping))
        mapping = yaml::withMergeKeys(std::move(mapping));
}

// The scalar's text when it is one that is not null.
std::optional<std::string_view> textOf(const yaml::Node* node) {
    if (!node || !node->isScalar() || node->isNull())
        return std::nullopt;
    return node->text();
}

struct HostPort {
    std::string_view host;
    std::string_view port;
};

// "host:port" read as the core's network library reads a listen address ("[v6]:port" for IPv6,
// an empty host for every address); only a numeric port.
std::optional<HostPort> splitHostPort(std::string_view address) {
    HostPort parts;
    std::string_view rest;
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
            return std::nullopt;
        parts.host = address.substr(1, close - 1);
        rest = address.substr(close + 2);
    } else {
        const std::size_t colon = address.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        parts.host = address.substr(0, colon);
        if (parts.host.find(':') != std::string_view::npos)
            return std::nullopt; // an IPv6 address without brackets
        rest = address.substr(colon + 1);
    }
    if (rest.empty() || rest.size() > 5 ||
        !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    parts.port = rest;
    return parts;
}

enum class Rebound { kept, bound, unusable };

// The loopback form of a listen address: unchanged when it is on loopback already.
Rebound rebind(std::string_view address, std::string& loopback) {
    const std::optional<HostPort> parts = splitHostPort(address);
    if (!parts)
        return Rebound::unusable;
    if (isLoopbackAddress(parts->host))
        return Rebound::kept;
    loopback = std::string(kLoopbackListen) + ':' + std::string(parts->port);
    return Rebound::bound;
}

QString boundLine(const QString& what, const std::string& now, std::string_view was) {
    return what + QStringLiteral(" bound to ") + QString::fromStdString(now) +
           QStringLiteral(" instead of ") + shownText(was) + kGuardLanOff;
}

void removeKey(yaml::Node& mapping, const char* key) {
    setYamlMappingValue(mapping, QString::fromLatin1(key), std::nullopt);
}

bool isTunListener(yaml::Node& listener) {
    const std::optional<std::string_view> type = textOf(coreValue(listener, "type"));
    return type && QString::fromUtf8(type->data(), qsizetype(type->size()))
                           .compare(QLatin1String("tun"), Qt::CaseInsensitive) == 0;
}

// Why the profile's own capture goes: outside enhanced mode every one, in it a subscription's (the
// user turned on the app's TUN, not a redirect the subscription chose). None: it stays.
std::optional<QString> captureRemoval(const CoreControlPolicy& policy) {
    if (!policy.enhancedMode)
        return kGuardEnhancedOff;
    if (policy.downloaded)
        return kGuardAppTunOnly;
    return std::nullopt;
}

// Binds each listener that would be reachable from other machines to the loopback address; a
// TUN listener captures the system's traffic and goes unless the profile may capture.
void guardListeners(yaml::Node& root, const CoreControlPolicy& policy, QStringList& changes) {
    const std::optional<QString> captureGoes = captureRemoval(policy);
    yaml::Node* listeners = coreValue(root, "listeners");
    if (!listeners || !listeners->isSequence())
        return;
    std::vector<yaml::Node>& items = listeners->items();
    int index = 0;
    for (auto it = items.begin(); it != items.end();) {
        ++index;
        yaml::Node& listener = *it;
        if (!listener.isMapping()) {
            ++it;
            continue;
        }
        mergeInPlace(listener);
        const std::optional<std::string_view> name = textOf(coreValue(listener, "name"));
        const QString label = name ? shownText(*name) : QString::number(index);
        if (captureGoes && isTunListener(listener)) {
            changes.append(QStringLiteral("TUN listener ") + label + kGuardCaptures + *captureGoes);
            it = items.erase(it);
            continue;
        }
        ++it;
        if (policy.allowLan)
            continue;
        const std::optional<std::string_view> listen = textOf(coreValue(listener, "listen"));
        if (listen && isLoopbackAddress(*listen))
            continue;
        // The core listens on every address when "listen" is missing.
        const QString was = listen ? shownText(*listen) : QStringLiteral("all addresses");
        setOnly(listener, "listen", yaml::Node::scalar(kLoopbackListen));
        changes.append(QStringLiteral("listener %1 bound to %2 instead of %3")
                           .arg(label, QLatin1String(kLoopbackListen), was) +
                       kGuardLanOff);
    }
}

// "tcp/udp,address,target[,proxy]" or {network, address, target, proxy}: a port forward into
// wherever the target is, on loopback only. One whose address cannot be read goes.
void guardTunnels(yaml::Node& root, QStringList& changes) {
    yaml::Node* tunnels = coreValue(root, "tunnels");
    if (!tunnels || !tunnels->isSequence())
        return;
    std::vector<yaml::Node>& items = tunnels->items();
    int index = 0;
    for (auto it = items.begin(); it != items.end();) {
        ++index;
        const QString label = QStringLiteral("tunnel %1").arg(index);
        std::string was;
        std::string loopback;
        Rebound rebound = Rebound::unusable;
        if (it->isScalar() && !it->isNull()) {
            QStringList parts =
                QString::fromUtf8(it->text().data(), qsizetype(it->text().size())).split(QLatin1Char(','));
            for (QString& part : parts)
                part = part.trimmed();
            if (parts.size() == 3 || parts.size() == 4) {
                was = parts[1].toStdString();
                rebound = rebind(was, loopback);
                if (rebound == Rebound::bound) {
                    parts[1] = QString::fromStdString(loopback);
                    *it = yaml::Node::string(parts.join(QLatin1Char(',')).toStdString());
                }
            }
        } else if (it->isMapping()) {
            mergeInPlace(*it);
            if (const std::optional<std::string_view> address = textOf(coreValue(*it, "address"))) {
                was = std::string(*address);
                rebound = rebind(was, loopback);
                if (rebound == Rebound::bound)
                    setOnly(*it, "address", yaml::Node::string(loopback));
            }
        }
        if (rebound == Rebound::unusable) {
            changes.append(label + QStringLiteral(" removed: its address cannot be bound to loopback") +
                           kGuardLanOff);
            it = items.erase(it);
            continue;
        }
        if (rebound == Rebound::bound)
            changes.append(boundLine(label, loopback, was));
        ++it;
    }
}

// The DNS server's "listen": on loopback, or none (no server) when it cannot be.
void guardDnsListen(yaml::Node& root, QStringList& changes) {
    yaml::Node* dns = coreValue(root, "dns");
    if (!dns || !dns->isMapping())
        return;
    mergeInPlace(*dns);
    yaml::Node* listen = coreValue(*dns, "listen");
    if (!listen || (listen->isScalar() && (listen->isNull() || listen->text().empty())))
        return; // no DNS server
    std::string loopback;
    const std::optional<std::string_view> address = textOf(listen);
    const Rebound rebound = address ? rebind(*address, loopback) : Rebound::unusable;
    if (rebound == Rebound::kept)
        return;
    if (rebound == Rebound::bound) {
        const std::string was(*address);
        setOnly(*dns, "listen", yaml::Node::string(loopback));
        changes.append(boundLine(QStringLiteral("dns.listen"), loopback, was));
        return;
    }
    removeKey(*dns, "listen");
    changes.append(QStringLiteral("dns.listen removed: it cannot be bound to loopback") + kGuardLanOff);
}

// The TUIC server: on loopback, or gone when its address cannot be.
void guardTuicServer(yaml::Node& root, QStringList& changes) {
    yaml::Node* server = coreValue(root, "tuic-server");
    if (!server || (server->isScalar() && server->isNull()))
        return;
    std::string loopback;
    Rebound rebound = Rebound::unusable;
    std::string was;
    if (server->isMapping()) {
        mergeInPlace(*server);
        if (const std::optional<std::string_view> listen = textOf(coreValue(*server, "listen"))) {
            was = std::string(*listen);
            rebound = rebind(was, loopback);
        }
    }
    if (rebound == Rebound::kept)
        return;
    if (rebound == Rebound::bound) {
        setOnly(*server, "listen", yaml::Node::string(loopback));
        changes.append(boundLine(QStringLiteral("tuic-server.listen"), loopback, was));
        return;
    }
    removeKey(root, "tuic-server");
    changes.append(QStringLiteral("tuic-server removed: its address cannot be bound to loopback") +
                   kGuardLanOff);
}

// The legacy servers name their address inside a URL; they go rather than be rewritten.
void guardLegacyServers(yaml::Node& root, QStringList& changes) {
    for (const char* key : {"ss-config", "vmess-config"}) {
        const yaml::Node* server = coreValue(root, key);
        if (!server || (server->isScalar() && (server->isNull() || server->text().empty())))
            continue;
        removeKey(root, key);
        changes.append(QString::fromLatin1(key) +
                       QStringLiteral(" removed: its server would listen beyond this machine") +
                       kGuardLanOff);
    }
}

// Files of the app in the core's home, relative to it: a provider's download written there would
// replace the configuration the core runs, or the core's cache, and a page planted in the web
// dashboard's folder is served from the controller's own origin, which the app opens with the
// secret in its address.
struct AppFileInCoreHome {
    const char* path;
    const char* what;
};
constexpr std::array<AppFileInCoreHome, 4> kAppFilesInCoreHome = {{
    {"config.yaml", "it is the core's configuration"},
    {".minimal-config.yaml", "it is the core's configuration"},
    {"cache.db", "it is the core's cache"},
    {"ui", "it is in the web dashboard's folder"},
}};

// The folder of the core's home each kind of provider keeps its file in when it names none.
struct ProviderKind {
    const char* key;
    const char* folder;
};
constexpr std::array<ProviderKind, 2> kProviderKinds = {
    {{"proxy-providers", "proxies"}, {"rule-providers", "rules"}}};

// The parts of a path cleaned as the core cleans it (joined to its home): empty and "." parts
// dropped, ".." taking the part before it. Symbolic links are the core's matter. None for a
// relative path that climbs out of where it starts.
std::optional<QStringList> cleanedParts(const QString& path) {
    QStringList parts;
    const bool absolute = path.startsWith(QLatin1Char('/'));
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part != QLatin1String("..")) {
            parts.append(part);
        } else if (!parts.isEmpty()) {
            parts.removeLast();
        } else if (!absolute) {
            return std::nullopt;
        }
    }
    return parts;
}

// Where `path` lies in the core's home, as parts below it (none for the home itself): joined to
// the home and cleaned, as the core resolves it. None when it lies outside, or when the home is
// not known and the path is absolute.
std::optional<QStringList> partsInCoreHome(const QString& path, const QString& home) {
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const std::optional<QStringList> homeParts =
        home.startsWith(QLatin1Char('/')) ? cleanedParts(home) : std::nullopt;
    if (!homeParts)
        return absolute ? std::nullopt : cleanedParts(path);
    const std::optional<QStringList> parts = cleanedParts(absolute ? path : home + QLatin1Char('/') + path);
    if (!parts || parts->size() < homeParts->size() || parts->mid(0, homeParts->size()) != *homeParts)
        return std::nullopt;
    return parts->mid(homeParts->size());
}

// Whether `path`, joined to the core's home and cleaned as the core resolves it, lies in `folder`
// (an absolute path). A relative path with no home known is not placed anywhere.
bool liesIn(const QString& path, const QString& home, const QString& folder) {
    if (!folder.startsWith(QLatin1Char('/')))
        return false;
    QString resolved = path;
    if (!path.startsWith(QLatin1Char('/'))) {
        if (!home.startsWith(QLatin1Char('/')))
            return false;
        resolved = home + QLatin1Char('/') + path;
    }
    const std::optional<QStringList> parts = cleanedParts(resolved);
    const std::optional<QStringList> folderParts = cleanedParts(folder);
    return parts && folderParts && parts->size() >= folderParts->size() &&
           parts->mid(0, folderParts->size()) == *folderParts;
}

// Why a provider may not keep `path`, or nothing. A blank one leaves the choice to the core.
std::optional<QString> providerPathProblem(const yaml::Node& path, const ProviderKind& kind,
                                           const CoreControlPolicy& policy) {
    if (path.isScalar() && path.isNull())
        return std::nullopt;
    if (!path.isScalar() || (!path.tag().empty() && path.tag() != "tag:yaml.org,2002:str"))
        return QStringLiteral("it is not plain text");
    const QString text = QString::fromUtf8(path.text().data(), qsizetype(path.text().size()));
    if (text.isEmpty())
        return std::nullopt;
    // Outside the home, which the core refuses unless it is told otherwise: the folder where what
    // the core will run waits for its test stays the app's alone.
    if (liesIn(text, policy.coreHome, policy.stagingFolder))
        return QStringLiteral("it is where the core's configuration is staged");
    const std::optional<QStringList> parts = partsInCoreHome(text, policy.coreHome);
    if (parts && !parts->isEmpty()) {
        for (const AppFileInCoreHome& file : kAppFilesInCoreHome) {
            if (parts->first() == QLatin1String(file.path))
                return QString::fromLatin1(file.what);
        }
    }
    // Outside the home the core refuses it (unless told otherwise): the user's own profile's choice.
    if (!policy.downloaded || (parts && parts->size() >= 2 && parts->first() == QLatin1String(kind.folder)))
        return std::nullopt;
    return QStringLiteral("a subscription's provider files stay in ") + QLatin1String(kind.folder) +
           QLatin1Char('/');
}

// Each provider's "path" (in any case of its letters) that would reach the app's own files in the
// core's home, or, for a downloaded profile, lies outside the provider folder, goes: the core
// then keeps the provider's file in its folder.
void guardProviderPaths(yaml::Node& root, const CoreControlPolicy& policy, QStringList& changes) {
    for (const ProviderKind& kind : kProviderKinds) {
        yaml::Node* providers = coreValue(root, kind.key);
        if (!providers || !providers->isMapping())
            continue;
        mergeInPlace(*providers);
        int index = 0;
        for (yaml::MapEntry& provider : providers->entries()) {
            ++index;
            if (!provider.value.isMapping())
                continue;
            mergeInPlace(provider.value);
            const QString label =
                QLatin1String(kind.key) + QLatin1Char(' ') +
                (provider.key.isScalar() ? shownText(provider.key.text()) : QString::number(index));
            std::vector<yaml::MapEntry>& entries = provider.value.entries();
            entries.erase(
                std::remove_if(
                    entries.begin(), entries.end(),
                    [&](const yaml::MapEntry& entry) {
                        if (!entry.key.isScalar() ||
                            QString::fromUtf8(entry.key.text().data(), qsizetype(entry.key.text().size()))
                                    .compare(QLatin1String("path"), Qt::CaseInsensitive) != 0)
                            return false;
                        const std::optional<QString> problem = providerPathProblem(entry.value, kind, policy);
                        if (!problem)
                            return false;
                        const QString shown = entry.value.isScalar()
                                                  ? QLatin1Char(' ') + shownText(entry.value.text())
                                                  : QString();
                        changes.append(label + QStringLiteral(" path") + shown +
                                       QStringLiteral(" removed: ") + *problem);
                        return true;
                    }),
                entries.end());
        }
    }
}

} // namespace

bool isLoopbackAddress(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
        return false;
    const std::string address(text);
    if (address.find('\0') != std::string::npos)
        return false;
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

void refuseRepeatedTopLevelKeys(const yaml::Node& root) {
    if (!root.isMapping())
        return;
    std::unordered_set<std::string_view> keys;
    for (const yaml::MapEntry& entry : root.entries()) {
        if (!entry.key.isScalar() || yaml::isMergeKey(entry.key))
            continue;
        if (!keys.insert(entry.key.text()).second)
            throw yaml::YamlError(yaml::YamlErrorKind::RepeatedKey,
                                  "key \"" + shownText(entry.key.text()).toStdString() + "\" appears twice");
    }
}

QStringList keepCoreControl(yaml::Node& root, const CoreControlPolicy& policy) {
    QStringList changes;
    if (!root.isMapping())
        return changes;
    mergeInPlace(root);

    if (!policy.appSecret.isEmpty()) {
        yaml::Node* secret = coreValue(root, "secret");
        const std::optional<std::string_view> text = textOf(secret);
        // Spaces around a secret are no secret: the core's check of the header trims them. A
        // tagged one ("!!binary") is not the text the app reads.
        const bool blank = !text ||
                           QString::fromUtf8(text->data(), qsizetype(text->size())).trimmed().isEmpty() ||
                           (!secret->tag().empty() && secret->tag() != "tag:yaml.org,2002:str");
        const std::string own = policy.appSecret.toStdString();
        if (secret && blank) {
            // No secret would open the control API to every local user.
            setOnly(root, "secret", yaml::Node::scalar(own));
            changes.append(QStringLiteral("empty secret replaced by the app's own"));
        } else if (secret && policy.downloaded && *text != own) {
            // Whoever served the subscription knows its secret.
            setOnly(root, "secret", yaml::Node::scalar(own));
            changes.append(QStringLiteral("the subscription's secret replaced by the app's own"));
        }
    }
    for (const char* key : kForeignControllerKeys) {
        const QString name = QString::fromLatin1(key);
        if (!yamlMappingValue(root, name))
            continue;
        setYamlMappingValue(root, name, std::nullopt);
        changes.append(name + QStringLiteral(" removed: the app's controller is the only one"));
    }
    guardListeners(root, policy, changes);
    guardProviderPaths(root, policy, changes);
    if (!policy.allowLan) {
        guardTunnels(root, changes);
        guardDnsListen(root, changes);
        guardTuicServer(root, changes);
        guardLegacyServers(root, changes);
    }
    if (const std::optional<QString> captureGoes = captureRemoval(policy)) {
        for (const char* key : {"tun", "iptables", "ebpf"}) {
            if (!coreValue(root, key))
                continue;
            if (policy.enhancedMode && std::string_view(key) == "tun") {
                // Emptied in its place: enhanced mode then writes the app's own into it.
                setOnly(root, key, yaml::Node::mapping());
                changes.append(QStringLiteral("tun replaced by the app's own") + kGuardAppTunOnly);
                continue;
            }
            removeKey(root, key);
            changes.append(QString::fromLatin1(key) + kGuardCaptures + *captureGoes);
        }
    }
    return changes;
}

void logCoreControlChanges(const QString& profileName, const QStringList& changes) {
    for (const QString& change : changes)
        logWarning(kCoreControlCategory,
                   QStringLiteral("Profile ") + profileName + QStringLiteral(": ") + change);
}

} // namespace tarnwick::profiles
