/*
 * Supplies made-up connections in two shapes: parsed records, and the JSON body a core would send
 * over HTTP. The rows come from officeConnections, or from a list the caller writes, and
 * toConnectionInfos or connectionsReply turns them into one of the shapes. Both number the rows
 * from 1 in list order, so the same input has the same ids either way. No state is kept between
 * calls.
 */
#include "tests/dashboard/topology/view/TopologyFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::test {

QList<FixtureConnection> officeConnections() {
    // Chains start at the proxy that carries the traffic and end at the outermost group: HK-01 is
    // picked by Auto, which is picked by Proxy.
    const QList<QString> hk{"HK-01", "Auto", "Proxy"};
    const QList<QString> jp{"JP-02", "Proxy"};
    const QList<QString> us{"US-03", "Streaming"};
    const QList<QString> direct{"DIRECT"};
    return {
        {"192.168.1.20", "firefox", "www.example.com", "DomainSuffix", "example.com", hk, 52'000, 1'830'000},
        {"192.168.1.20", "firefox", "img.photos.test", "DomainSuffix", "example.com", hk, 12'000, 730'000},
        {"192.168.1.20", "firefox", "cdn.assets.test", "DomainSuffix", "example.com", hk, 8'000, 2'930'000},
        {"192.168.1.20", "firefox", "news.example.org", "DomainSuffix", "example.org", jp, 3'000, 410'000},
        {"192.168.1.20", "chrome", "video.example.net", "GeoSite", "streaming", us, 90'000, 48'000'000},
        {"192.168.1.20", "chrome", "music.tunes.test", "GeoSite", "streaming", us, 20'000, 6'100'000},
        {"192.168.1.20", "chrome", "shop.example.co.uk", "Match", "", jp, 4'000, 220'000},
        {"192.168.1.31", "curl", "packages.example.org", "DomainKeyword", "packages", direct, 1'000,
         12'000'000},
        {"192.168.1.31", "git-remote-https", "git.code.test", "DomainSuffix", "example.net", hk, 6'000,
         880'000},
        {"192.168.1.31", "telegram-desktop", "chat.messages.test", "ProcessName", "telegram-desktop", jp,
         40'000, 95'000},
        {"192.168.1.31", "spotify", "stream.tunes.test", "GeoSite", "streaming", us, 15'000, 9'400'000},
        {"192.168.1.31", "apt", "mirror.example.org", "Match", "", direct, 2'000, 31'000'000},
        {"192.168.1.31", "code", "updates.example.org", "DomainSuffix", "example.org", jp, 9'000, 1'200'000},
        {"192.168.1.20", "thunderbird", "mail.example.org", "DomainSuffix", "example.com", hk, 30'000,
         640'000},
    };
}

// Sets just the fields a FixtureConnection has; the rest of each record keeps its defaults.
QList<api::ConnectionInfo> toConnectionInfos(const QList<FixtureConnection>& connections) {
    QList<api::ConnectionInfo> out;
    int id = 0;
    for (const FixtureConnection& c : connections) {
        api::ConnectionInfo info;
        info.id = QString::number(++id);
        api::ConnectionMetadata meta;
        meta.sourceIP = c.sourceIP;
        meta.process = c.process;
        meta.host = c.host;
        info.metadata = meta;
        info.rule = c.rule;
        info.rulePayload = c.payload;
        info.chains = c.chains;
        info.upload = c.upload;
        info.download = c.download;
        out.append(info);
    }
    return out;
}

// Network, type and start time are the same for each row. An empty input gives an empty
// "connections" array, not null.
QByteArray connectionsReply(const QList<FixtureConnection>& connections) {
    QJsonArray list;
    int id = 0;
    for (const FixtureConnection& c : connections) {
        list.append(QJsonObject{
            {"id", QString::number(++id)},
            {"metadata", QJsonObject{{"network", "tcp"},
                                     {"type", "HTTPS"},
                                     {"sourceIP", c.sourceIP},
                                     {"host", c.host},
                                     {"process", c.process}}},
            {"upload", c.upload},
            {"download", c.download},
            {"start", "2024-05-20T12:00:00.000000000+08:00"},
            {"chains", QJsonArray::fromStringList(c.chains)},
            {"rule", c.rule},
            {"rulePayload", c.payload},
        });
    }
    // The totals and the memory figure are constants, not sums over the rows, so they can't be
    // checked against the list.
    return QJsonDocument(
               QJsonObject{{"downloadTotal", 1}, {"uploadTotal", 2}, {"connections", list}, {"memory", 3}})
        .toJson(QJsonDocument::Compact);
}

} // namespace tarnwick::test
