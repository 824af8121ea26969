/*
 * Builds a synthetic "/connections" reply from a seeded generator, so the same mix gives the same
 * reply. Each connection draws its process first; the source and rule derive from the process, and
 * the host, chain and rule kind from the rule, which clusters the links between them instead of
 * spreading them evenly. The mix's sources, rules, hosts and groups are divisors and must not be
 * zero.
 */
#include "bench/api/GeneratedConnections.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QString>

namespace tarnwick::bench {

QByteArray generatedConnectionsReply(const ConnectionMix& mix) {
    QRandomGenerator rng(mix.seed);
    static const char* const kinds[] = {"DomainSuffix", "Domain", "DomainKeyword", "GeoSite", "IPCIDR"};
    QJsonArray list;
    for (int i = 0; i < mix.connections; ++i) {
        const int process = int(rng.bounded(mix.processes));
        // A program runs on a few machines, and meets a few rules of its own.
        const int source = (process * 2 + int(rng.bounded(3))) % mix.sources;
        // With the default mix, process 3 sees rules 21 to 32 and process 4 sees 28 to 39, so
        // neighbours share some.
        const int rule = (process * 7 + int(rng.bounded(mix.rulesPerProcess))) % mix.rules;
        // Rule 10 reaches hosts 50 to 64: a window of 15, three times the 5 hosts per rule, so
        // adjacent rules overlap.
        const int host = (rule * 5 + int(rng.bounded(mix.hosts / mix.rules * 3))) % mix.hosts;
        QJsonArray chain;
        if (rule % 9 == 0) {
            chain.append("DIRECT");
        } else {
            const int group = rule % mix.groups;
            // With 40 proxies in 10 groups, group 3 owns nodes 12 to 15; a remainder of this
            // division is never picked.
            const int perGroup = mix.proxies / mix.groups;
            chain.append(QStringLiteral("Node %1").arg(group * perGroup + int(rng.bounded(perGroup))));
            chain.append(QStringLiteral("Group %1").arg(group));
            if (group % 3 == 0)
                chain.append(QStringLiteral("Proxy"));
        }
        const QString kind = QString::fromLatin1(kinds[rule % 5]);
        list.append(QJsonObject{
            {"id", QStringLiteral("c%1").arg(i)},
            {"metadata",
             QJsonObject{
                 {"network", "tcp"},
                 {"type", "HTTPS"},
                 {"sourceIP", QStringLiteral("192.168.%1.%2").arg(source / 250).arg(source % 250 + 2)},
                 {"destinationIP", ""},
                 {"sourcePort", QString::number(49152 + i)},
                 {"destinationPort", "443"},
                 {"host", QStringLiteral("h%1.site-%2.test").arg(host % 7).arg(host)},
                 {"dnsMode", "normal"},
                 {"process", QStringLiteral("program-%1").arg(process)},
                 {"processPath", QStringLiteral("/usr/bin/program-%1").arg(process)},
                 {"sniffHost", ""},
                 {"remoteDestination", QStringLiteral("203.0.113.%1").arg(host % 250)},
                 {"uid", 1000},
                 {"inboundIP", "127.0.0.1"},
                 {"inboundPort", "7890"},
                 {"inboundName", "DEFAULT-MIXED"}}},
            {"upload", qint64(rng.bounded(1'000'000))},
            {"download", qint64(rng.bounded(50'000'000))},
            {"start", "2024-05-20T12:00:00.000000000+08:00"},
            {"chains", chain},
            {"maxUploadRate", 0},
            {"maxDownloadRate", 0},
            {"rule", kind},
            {"rulePayload", QStringLiteral("site-%1.test").arg(rule)},
        });
    }
    // QJsonObject keeps its keys sorted, so the text begins with "connections", not
    // "downloadTotal".
    return QJsonDocument(
               QJsonObject{{"downloadTotal", 1}, {"uploadTotal", 1}, {"connections", list}, {"memory", 1}})
        .toJson(QJsonDocument::Compact);
}

} // namespace tarnwick::bench
