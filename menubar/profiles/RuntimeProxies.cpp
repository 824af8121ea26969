/*
 * Reads proxies, providers and the DNS flag out of a loaded YAML tree, and keeps one such result
 * in memory for the file it belongs to. The readers share no state and turn a missing or wrongly
 * shaped node into an empty list, a skipped entry or false. The writer stores a result once its
 * file is on disk, since storing stamps that file; a later take gets it only if the path and a
 * fresh stamp both match.
 */
#include "menubar/profiles/RuntimeProxies.h"

#include "menubar/foundation/FileStamp.h"

#include <mutex>

namespace tarnwick::profiles {

namespace {

// A scalar's text when `node` is a scalar with non-empty text.
std::optional<QString> nonEmptyText(const yaml::Node* node) {
    if (!node || !node->isScalar() || node->text().empty())
        return std::nullopt;
    return QString::fromUtf8(node->text());
}

QString textOrEmpty(const yaml::Node* node) {
    if (!node || !node->isScalar())
        return QString();
    return QString::fromUtf8(node->text());
}

struct RememberedProxies {
    QString path;
    FileStamp stamp;
    RuntimeProxies proxies;
};

// Written by the sync worker, taken on the location refresh's worker.
std::mutex proxiesMemoMutex;
// At most one record, guarded by proxiesMemoMutex; remembering another path replaces it.
std::optional<RememberedProxies> proxiesMemo;

} // namespace

std::vector<ProxyEntry> proxyEntriesOf(const yaml::Node& root) {
    std::vector<ProxyEntry> entries;
    const yaml::Node* list = nullptr;
    if (root.isMapping())
        list = root.find("proxies");
    else if (root.isSequence())
        list = &root;
    if (!list || !list->isSequence())
        return entries;
    entries.reserve(list->items().size());
    for (const yaml::Node& item : list->items()) {
        if (!item.isMapping())
            continue;
        const auto name = nonEmptyText(item.find("name"));
        const auto server = nonEmptyText(item.find("server"));
        // Both are needed: an item with a name but an empty server is left out, while repeated
        // names stay as separate entries.
        if (name && server)
            entries.push_back({*name, *server});
    }
    return entries;
}

std::vector<ProviderConfig> proxyProvidersOf(const yaml::Node& root) {
    std::vector<ProviderConfig> providers;
    if (!root.isMapping())
        return providers;
    const yaml::Node* section = root.find("proxy-providers");
    if (!section || !section->isMapping())
        return providers;
    for (const yaml::MapEntry& pair : section->entries()) {
        if (!pair.key.isScalar() || !pair.value.isMapping())
            continue;
        const auto url = nonEmptyText(pair.value.find("url"));
        if (!url)
            continue;
        // The prefix and suffix stay empty unless "override" is a mapping, so a malformed override
        // does not cost the provider itself.
        ProviderConfig p{QString::fromUtf8(pair.key.text()), *url, QString(), QString()};
        const yaml::Node* override = pair.value.find("override");
        if (override && override->isMapping()) {
            p.additionalPrefix = textOrEmpty(override->find("additional-prefix"));
            p.additionalSuffix = textOrEmpty(override->find("additional-suffix"));
        }
        providers.push_back(std::move(p));
    }
    return providers;
}

bool coreDnsEnabledIn(const yaml::Node& root) {
    if (!root.isMapping())
        return false;
    const yaml::Node* dns = root.find("dns");
    if (!dns || !dns->isMapping())
        return false;
    const yaml::Node* enable = dns->find("enable");
    if (!enable || !enable->isScalar())
        return false;
    if (enable->scalarType() == yaml::ScalarType::Bool)
        return enable->asBool();
    // A flag not typed as Bool is matched by its exact spelling: "yes" and "ON" count as true,
    // "yEs" and "1" do not.
    const std::string_view text = enable->text();
    return text == "y" || text == "Y" || text == "yes" || text == "Yes" || text == "YES" || text == "on" ||
           text == "On" || text == "ON";
}

void rememberRuntimeProxies(const QString& path, RuntimeProxies proxies) {
    const std::optional<FileStamp> stamp = stampOf(path);
    std::optional<RememberedProxies> dropped;
    const std::lock_guard lock(proxiesMemoMutex);
    dropped = std::move(proxiesMemo); // freed after the lock
    // Without a stamp a later take could not check the file, so the old record is cleared and
    // nothing replaces it.
    if (stamp)
        proxiesMemo = RememberedProxies{path, *stamp, std::move(proxies)};
    else
        proxiesMemo.reset();
}

std::optional<RuntimeProxies> takeRememberedRuntimeProxies(const QString& path) {
    const std::optional<FileStamp> stamp = stampOf(path);
    std::optional<RememberedProxies> taken;
    {
        const std::lock_guard lock(proxiesMemoMutex);
        // A record for another path is left in place for its own reader.
        if (!proxiesMemo || proxiesMemo->path != path)
            return std::nullopt;
        taken = std::move(proxiesMemo); // a stale record goes too
        // Moving from an optional leaves it engaged, so this reset is what makes the handover
        // happen once.
        proxiesMemo.reset();
    }
    if (!stamp || !(taken->stamp == *stamp))
        return std::nullopt;
    return std::move(taken->proxies);
}

} // namespace tarnwick::profiles
