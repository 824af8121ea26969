/*
 * Turns the core's provider, proxy and rule replies into the lists the dashboard shows: filtered,
 * in name order and with rule sizes filled in. The functions that take a raw body decode it with
 * the record's own fromJson, so a malformed reply throws out of them instead of giving a partial
 * list. Each list builder copies out the entries that pass its filter and ends in sortByName.
 * applyRuleCounts works on decoded records and joins rules to rule providers by name.
 */
#include "dashboard/api/ReplyReading.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/ProxyGroupAssembly.h"
#include "common/coreapi/Utf8.h"
#include "common/json/JsonReader.h"
#include "common/text/BlankTrim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard {

namespace {

const QSet<QString>& nonLocalTypes() {
    static const QSet<QString> types = {"Selector",   "URLTest", "Fallback", "LoadBalance", "Smart", "Relay",
                                        "Compatible", "Direct",  "Reject",   "RejectDrop",  "Pass"};
    return types;
}

template <typename T> QList<T> valuesOf(const QMap<QString, T>& map) {
    QList<T> out;
    out.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.append(it.value());
    return out;
}

} // namespace

// Code points, not the UTF-16 units QString's own operator compares: U+1F600 starts with the unit
// 0xD83D and would come before U+FF21 there, but comes after it here. Both names are normalised on
// each call, so a whole list is better sorted with sortByName.
bool nameLess(const QString& a, const QString& b) {
    const QList<uint> ka = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> kb = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(ka.cbegin(), ka.cend(), kb.cbegin(), kb.cend());
}

template <typename T> void sortByName(QList<T>& items) {
    // Keys made once: normalisation is far dearer than a comparison.
    QList<std::pair<QList<uint>, qsizetype>> keys;
    keys.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        keys.append({items[i].name.normalized(QString::NormalizationForm_C).toUcs4(), i});
    // Names that differ only in composition, such as "é" as one code point or as "e" plus U+0301,
    // have equal keys and keep their incoming order.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<T> sorted;
    sorted.reserve(items.size());
    // The second part of a key is an index into the unsorted list. Each index occurs once, so no
    // item is moved from twice.
    for (const auto& key : keys)
        sorted.append(std::move(items[key.second]));
    items = std::move(sorted);
}

// The template's body is visible in this file alone: sorting another record type elsewhere fails
// to link until it gets a line here.
template void sortByName(QList<ProxyProviderInfo>&);
template void sortByName(QList<ProxyNode>&);
template void sortByName(QList<RuleProviderInfo>&);

QList<ProxyProviderInfo> httpProviders(const ProxyProvidersResponse& response) {
    QList<ProxyProviderInfo> out;
    for (auto it = response.providers.cbegin(); it != response.providers.cend(); ++it) {
        if (it.value().vehicleType == QLatin1String("HTTP"))
            out.append(it.value());
    }
    sortByName(out);
    return out;
}

QList<ProxyNode> localProxies(const QByteArray& body) {
    return localProxies(body, QByteArray());
}

QList<ProxyNode> localProxies(const QByteArray& body, const QByteArray& providersBody) {
    const ProxiesResponse response = ProxiesResponse::fromJson(body);
    QSet<QString> providedNames;
    if (!providersBody.isEmpty()) {
        const ProxyProvidersResponse providers = ProxyProvidersResponse::fromJson(providersBody);
        for (const ProxyProviderInfo& provider : providers.providers) {
            // "Compatible" is the core's own list of the profile's proxies.
            if (provider.vehicleType != QLatin1String("HTTP") &&
                provider.vehicleType != QLatin1String("File") &&
                provider.vehicleType != QLatin1String("Inline"))
                continue;
            for (const ProxyInfo& proxy : provider.proxies)
                providedNames.insert(proxy.name);
        }
    }
    QList<ProxyNode> out;
    for (auto it = response.proxies.cbegin(); it != response.proxies.cend(); ++it) {
        const ProxyNode& node = it.value();
        if (nonLocalTypes().contains(node.type))
            continue;
        // A provider name, where the node has one, decides alone: empty keeps the node, anything
        // else drops it. The names gathered from the provider lists count only for nodes without
        // one.
        if (node.providerName) {
            if (!node.providerName->isEmpty())
                continue;
        } else if (providedNames.contains(node.name)) {
            continue;
        }
        out.append(node);
    }
    sortByName(out);
    return out;
}

QList<RuleProviderInfo> ruleProviders(const QByteArray& body) {
    QList<RuleProviderInfo> out = valuesOf(RuleProvidersResponse::fromJson(body).providers);
    sortByName(out);
    return out;
}

// Of two providers with the same name the later one's count stands, as insert replaces the
// earlier.
void applyRuleCounts(QList<RuleInfo>& rules, const QList<RuleProviderInfo>& providers) {
    QHash<QString, qint64> counts;
    for (const RuleProviderInfo& provider : providers)
        counts.insert(provider.name, provider.ruleCount);
    if (counts.isEmpty())
        return;
    // With a provider "ads" of 1200 rules, a "RuleSet" rule with payload "ads" gets size 1200. A
    // rule of another type, without a payload or naming no listed provider keeps the size it came
    // with.
    for (RuleInfo& rule : rules) {
        if (rule.type != QLatin1String("RuleSet") && rule.type != QLatin1String("RULE-SET"))
            continue;
        if (!rule.payload)
            continue;
        if (const auto found = counts.constFind(*rule.payload); found != counts.cend())
            rule.size = *found;
    }
}

} // namespace tarnwick::dashboard
