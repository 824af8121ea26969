/*
 * Flattens each connection into a row of named steps, merges equal names into numbered nodes and
 * neighbouring steps into links, and turns both into the records the layout reads. Nodes, links
 * and hosts live in growing lists with a hash beside each for lookup; they refer to one another by
 * list position, so first occurrence decides the output order. The last column is known only after
 * the final connection has been read, which is why end nodes get their column, and nodes and links
 * their colours, in a second step. The masking maps and counters are members shared by the mask
 * methods and are emptied when a build starts.
 */
#include "dashboard/topology/TopologyDataService.h"

#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/topology/TopologyText.h"

#include "common/palette/SystemColor.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>

namespace tarnwick::dashboard::topology {

namespace {

// Stands for the last column while paths are built; resolved once every path is known.
constexpr int kLastColumn = -1;
// The last column is never further left than this, however short the paths are: a source address
// followed by DIRECT alone puts DIRECT in column 2.
constexpr int kFirstLastColumn = 2;

struct PathStep {
    QString name;
    int layer = 0;
    bool last = false; // stands in the last column whatever its layer
};

// The position in the node list is the node's number, which links and the set of end nodes hold,
// so entries must not be removed or reordered during a build.
struct NodeEntry {
    QString name;
    int layer = 0;
    std::int64_t count = 0;
};

// Links are told apart by their two ends (node numbers), never by a joined text: names may
// contain "->".
using LinkEnds = std::pair<int, int>;

// The host is a position in the build's list of host names, not a text, which keeps counting on
// busy links cheap.
struct HostCount {
    int host = 0;
    std::int64_t count = 0;
};

struct LinkEntry {
    int source = 0;
    int target = 0;
    std::int64_t count = 0;
    std::int64_t traffic = 0;
    QList<HostCount> hosts; // first occurrence order
    // Maps a host number to its place in the list above. It holds while connections are counted;
    // the final sort by count moves the hosts and leaves it out of step, so no lookup may follow
    // that sort.
    QHash<int, qsizetype> hostIndex;
};

// Counters from the core are untrusted: sums stop at the ends of the range instead of overflowing.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum can overflow only when both operands have the same sign, so the sign of b tells which
    // end was passed: the maximum plus 1 stays the maximum, the minimum plus -1 the minimum.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// With masking off the name passes through and neither map nor counter changes. With it on, the
// first new name takes decoy number 0, the next new one number 1, and a repeated name finds its
// earlier decoy without using up a number.
QString masked(bool enabled, QHash<QString, QString>& map, int& index,
               const std::function<QString(int)>& fake, const QString& name) {
    if (!enabled)
        return name;
    const auto found = map.constFind(name);
    if (found != map.cend())
        return *found;
    QString decoy = fake(index);
    ++index;
    map.insert(name, decoy);
    return decoy;
}

} // namespace

QColor layerColor(int layer) {
    using palette::SystemColor;
    static constexpr SystemColor kLayers[] = {SystemColor::blue,   SystemColor::cyan,   SystemColor::green,
                                              SystemColor::yellow, SystemColor::orange, SystemColor::red,
                                              SystemColor::pink};
    // Guards the array index at both ends: layer 6 is pink, while 7 and a negative layer both fall
    // to purple.
    const bool known = layer >= 0 && layer < int(std::size(kLayers));
    return palette::systemColor(known ? kLayers[layer] : SystemColor::purple);
}

// The privacy manager is held by reference and must outlive the service.
TopologyDataService::TopologyDataService(const PrivacyManager& privacy)
    : privacy_(privacy) {}

const QSet<QString>& TopologyDataService::builtinProxies() {
    static const QSet<QString> names{QStringLiteral("DIRECT"), QStringLiteral("REJECT"),
                                     QStringLiteral("REJECT-DROP"), QStringLiteral("PASS"),
                                     QStringLiteral("COMPATIBLE")};
    return names;
}

// Processes, proxies and hosts each have a map and counter of their own, so numbering in one kind
// does not shift the decoys of another.
QString TopologyDataService::maskProcessName(const QString& name) {
    return masked(
        privacy_.isEnabled(), processNameMap_, processIndex_,
        [this](int i) { return privacy_.fakeProcessName(i); }, name);
}

QString TopologyDataService::maskProxyName(const QString& name) {
    return masked(
        privacy_.isEnabled(), proxyNameMap_, proxyIndex_, [this](int i) { return privacy_.fakeProxyName(i); },
        name);
}

QString TopologyDataService::maskHostName(const QString& name) {
    return masked(
        privacy_.isEnabled(), hostNameMap_, hostIndex_, [this](int i) { return privacy_.fakeHostname(i); },
        name);
}

SankeyData TopologyDataService::buildSankeyData(const QList<api::ConnectionInfo>& connections) {
    processNameMap_.clear();
    proxyNameMap_.clear();
    hostNameMap_.clear();
    processIndex_ = proxyIndex_ = hostIndex_ = 0;

    QList<NodeEntry> nodes;
    QHash<QString, int> nodeIndex;
    // Node numbers, not names, of whatever ended in the last column on at least one path.
    QSet<int> finalNodes;
    int lastLayer = kFirstLastColumn;
    QList<LinkEntry> links;
    QHash<LinkEnds, qsizetype> linkIndex;

    const QSet<QString>& builtins = builtinProxies();
    // Replies repeat the same rules and hosts many times over: their texts are made once a build.
    QHash<std::pair<QString, QString>, QString> ruleLabels;
    QHash<QString, QString> domains;
    QHash<QString, int> hostIds;
    QList<QString> hostNames;
    QList<PathStep> path;
    QList<int> pathNodes;
    for (const api::ConnectionInfo& connection : connections) {
        if (!connection.chains || connection.chains->isEmpty())
            continue;
        path.clear();
        // The next free column. Absent parts leave no gap: without a process the rule moves up to
        // column 1, and without a source address as well it starts at 0.
        int k = 0;
        if (const std::optional<api::ConnectionMetadata>& meta = connection.metadata) {
            if (meta->sourceIP && !meta->sourceIP->isEmpty()) {
                path.append({*meta->sourceIP, 0});
                k = 1;
            }
            if (meta->process && !meta->process->isEmpty())
                path.append({maskProcessName(*meta->process), k++});
        }
        if (connection.rule && !connection.rule->isEmpty()) {
            // An absent payload and an empty one share a key, which is sound because the label is
            // the bare rule for both.
            const std::pair<QString, QString> key(*connection.rule,
                                                  connection.rulePayload.value_or(QString()));
            auto label = ruleLabels.constFind(key);
            if (label == ruleLabels.cend())
                label = ruleLabels.insert(key, makeRuleLabel(key.first, key.second));
            path.append({*label, k++});
        }
        const QList<QString>& chain = *connection.chains;
        // The chain lists the carrying proxy first and the outermost group last, so it is walked
        // backwards to get the path from left to right. With source, process and rule in columns 0
        // to 2 and a chain of one proxy and one group, the group takes column 3 and the proxy the
        // last column, which is then at least 4.
        for (qsizetype i = chain.size() - 1; i >= 0; --i) {
            const QString& element = chain.at(i);
            // Tested before masking, so a built-in policy keeps its real name. It takes no column
            // number, wherever in the chain it stands.
            if (builtins.contains(element)) {
                path.append({element, kLastColumn, true});
                continue;
            }
            const QString name = maskProxyName(element);
            if (i == 0) {
                path.append({name, kLastColumn, true});
            } else {
                path.append({name, k++});
                // k has already moved past this group, so the last column ends up to the right of
                // it.
                lastLayer = std::max(lastLayer, k);
            }
        }
        lastLayer = std::max(lastLayer, k);

        pathNodes.clear();
        for (const PathStep& step : std::as_const(path)) {
            auto found = nodeIndex.constFind(step.name);
            if (found == nodeIndex.cend()) {
                found = nodeIndex.insert(step.name, int(nodes.size()));
                nodes.append({step.name, step.layer, 1});
            } else {
                NodeEntry& entry = nodes[*found];
                // A name met in several columns stands in the rightmost: a group seen in 2 and
                // later in 3 ends in 3. The placeholder for the last column is -1 and so never
                // displaces a real column here.
                entry.layer = std::max(entry.layer, step.layer);
                ++entry.count;
            }
            pathNodes.append(*found);
            if (step.last)
                finalNodes.insert(*found);
        }

        // The nodes have been counted by now, so a path of one step still adds to its node but
        // makes no link.
        if (path.size() < 2)
            continue;
        const std::int64_t bytes =
            saturatingAdd(connection.upload.value_or(0), connection.download.value_or(0));
        // Stays -1 for a connection without a host: its links still count it and its bytes, but no
        // destination is added.
        int hostId = -1;
        if (connection.metadata && connection.metadata->host && !connection.metadata->host->isEmpty()) {
            const QString& host = *connection.metadata->host;
            auto domain = domains.constFind(host);
            if (domain == domains.cend())
                domain = domains.insert(host, registrableDomain(host));
            const QString hostName = maskHostName(*domain);
            // Looked up by the shown domain, so different hosts under one domain share a number
            // and are counted together.
            auto id = hostIds.constFind(hostName);
            if (id == hostIds.cend()) {
                id = hostIds.insert(hostName, int(hostNames.size()));
                hostNames.append(hostName);
            }
            hostId = *id;
        }
        // A path of five nodes feeds four links, and each of them gets the whole connection: one
        // more in its count and the full bytes, not a share.
        for (qsizetype i = 0; i + 1 < pathNodes.size(); ++i) {
            const LinkEnds ends{pathNodes.at(i), pathNodes.at(i + 1)};
            auto found = linkIndex.constFind(ends);
            if (found == linkIndex.cend()) {
                found = linkIndex.insert(ends, links.size());
                links.append({ends.first, ends.second, 0, 0, {}, {}});
            }
            // Taken after a possible append, since growing the list may move its entries.
            LinkEntry& link = links[*found];
            ++link.count;
            link.traffic = saturatingAdd(link.traffic, bytes);
            if (hostId < 0)
                continue;
            const auto host = link.hostIndex.constFind(hostId);
            if (host == link.hostIndex.cend()) {
                link.hostIndex.insert(hostId, link.hosts.size());
                link.hosts.append({hostId, 1});
            } else {
                ++link.hosts[*host].count;
            }
        }
    }

    // Must run before the colours are chosen, as those follow the column. A name that ended one
    // path and stood in the middle of another moves to the last column too.
    for (int node : std::as_const(finalNodes))
        nodes[node].layer = lastLayer;

    SankeyData data;
    data.nodes.reserve(nodes.size());
    for (const NodeEntry& node : std::as_const(nodes))
        data.nodes.append({node.name, node.name, node.layer, node.count, layerColor(node.layer)});
    data.links.reserve(links.size());
    for (LinkEntry& link : links) {
        const QString& source = nodes.at(link.source).name;
        const QString& target = nodes.at(link.target).name;
        QColor color = layerColor(nodes.at(link.source).layer);
        color.setAlphaF(0.5f);
        // Stable, so hosts with equal counts keep the order in which they were first seen; this
        // also decides which of them make the cut at five.
        std::stable_sort(link.hosts.begin(), link.hosts.end(),
                         [](const HostCount& a, const HostCount& b) { return a.count > b.count; });
        QList<HostStats> top;
        top.reserve(std::min(link.hosts.size(), kMaxHostsPerLink));
        for (qsizetype i = 0; i < link.hosts.size() && i < kMaxHostsPerLink; ++i)
            top.append({hostNames.at(link.hosts.at(i).host), link.hosts.at(i).count});
        data.links.append({source + QStringLiteral("->") + target, source, target, link.count, color,
                           std::move(top), link.traffic});
    }
    return data;
}

} // namespace tarnwick::dashboard::topology
