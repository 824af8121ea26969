/*
 * Assembles control-API replies as JSON text by joining byte arrays, with no core and no JSON
 * library. The group side first deals out the memberships, then builds one entry per proxy and per
 * group, adds "GLOBAL" and sorts the entries into the "/proxies" map, while the group bodies also
 * form the "/group" array. Both public functions use fixed seeds, and the separators and closing
 * brackets are placed by hand, so an edit to a literal must keep the JSON balanced.
 */
#include "bench/api/ReplyFixtures.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>

namespace tarnwick::bench {

namespace {

QByteArray proxyName(int i) {
    static const char* const regions[] = {"HK", "JP", "SG", "US", "TW", "DE"};
    return QByteArray(regions[i % 6]) + "-" + QByteArray::number(i).rightJustified(4, '0');
}

QByteArray groupName(int g) {
    return "Group " + QByteArray::number(g);
}

// The upper bound is exclusive, so delays run from 40 to 399.
QByteArray history(QRandomGenerator& rng) {
    return R"([{"time":"2025-02-21T13:07:01.5203+08:00","delay":)" +
           QByteArray::number(rng.bounded(40, 400)) + "}]";
}

// Names are quoted without escaping, so they must contain no quotes or backslashes; an empty list
// gives "[]".
QByteArray memberList(const QList<QByteArray>& members) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i > 0)
            out += ',';
        out += '"' + members[i] + '"';
    }
    return out + ']';
}

} // namespace

GroupReplies makeGroupReplies(int proxyCount, int groupCount, int memberships) {
    // Members and histories draw from this one generator, members first, so a different
    // `memberships` also changes the delays.
    QRandomGenerator rng(42);
    QList<QList<QByteArray>> groupMembers(groupCount);
    // Deals round-robin: with 3 groups, memberships 0, 3 and 6 go to group 0. Each name is drawn
    // independently, so a group may list the same proxy twice.
    for (int m = 0; m < memberships; ++m)
        groupMembers[m % groupCount].append(proxyName(rng.bounded(proxyCount)));

    QByteArray groupArray = "[";
    QByteArray proxyMap = "{";
    QList<QByteArray> entries; // "name": {...}, sorted by name as the core sends them
    for (int i = 0; i < proxyCount; ++i) {
        const QByteArray name = proxyName(i);
        entries.append(
            '"' + name + R"(":{"alive":true,"dialer-proxy":"","extra":{},"history":)" + history(rng) +
            R"(,"id":"1efefb4a-7c2d-6e10-8a11-0242ac1200)" + QByteArray::number(i % 100) +
            R"(","interface":"","mptcp":false,"name":")" + name +
            R"(","routing-mark":0,"smux":false,"tfo":false,"type":"Shadowsocks","udp":true,"uot":false,"xudp":false})");
    }
    QList<QByteArray> globalMembers{"DIRECT", "REJECT"};
    for (int g = 0; g < groupCount; ++g) {
        const QByteArray name = groupName(g);
        const bool urlTest = g % 2 == 1;
        const QByteArray members = memberList(groupMembers[g]);
        // With fewer memberships than groups the last groups stay empty, and constFirst() must not
        // be called on an empty list.
        const QByteArray now =
            groupMembers[g].isEmpty() ? QByteArray("DIRECT") : groupMembers[g].constFirst();
        const QByteArray body =
            R"({"alive":true,"all":)" + members +
            R"(,"dialer-proxy":"","extra":{},"hidden":false,"history":[],"icon":"","name":")" + name +
            R"(","now":")" + now + R"(","testUrl":"https://www.gstatic.com/generate_204","type":")" +
            (urlTest ? "URLTest" : "Selector") + R"(","udp":true})";
        // The same body goes into the array here and into the map below, so the two replies agree
        // on every group.
        groupArray += (g > 0 ? "," : "") + body;
        entries.append('"' + name + "\":" + body);
        // Inserting at index 2 keeps the built-ins in front: three groups end as DIRECT, REJECT,
        // Group 2, Group 1, Group 0.
        globalMembers.insert(2, name);
    }
    entries.append(
        R"("GLOBAL":{"alive":true,"all":)" + memberList(globalMembers) +
        R"(,"hidden":false,"history":[],"icon":"","name":"GLOBAL","now":"DIRECT","type":"Selector","udp":true})");
    // Comparing whole entries orders them by name, since names are unique and the closing quote
    // sorts before digits: "Group 1", "Group 10", "Group 2". "GLOBAL" lands between the DE proxies
    // and the groups.
    std::sort(entries.begin(), entries.end());
    for (qsizetype i = 0; i < entries.size(); ++i)
        proxyMap += (i > 0 ? "," : "") + entries[i];
    return {R"({"proxies":)" + groupArray + "]}\n", R"({"proxies":)" + proxyMap + "}}\n"};
}

QByteArray makeConnectionsReply(int count) {
    QRandomGenerator rng(7);
    // These totals are constants, not sums of the figures drawn below.
    QByteArray out = R"({"downloadTotal":123456789012,"uploadTotal":2345678901,"connections":[)";
    for (int i = 0; i < count; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += (i > 0 ? "," : "");
        // Padding to 12 digits completes the id, which keeps it unique per connection; destination
        // addresses repeat after 250 connections, and source ports, 40000 to 59999, after 20,000.
        out +=
            R"({"id":"5f0c2a9e-3b1d-4c55-9a7e-)" + n.rightJustified(12, '0') +
            R"(","metadata":{"network":"tcp","type":"HTTPS","sourceIP":"127.0.0.1","destinationIP":"203.0.113.)" +
            QByteArray::number(i % 250) +
            R"(","sourceGeoIP":null,"destinationGeoIP":null,"sourceIPASN":"","destinationIPASN":"","sourcePort":")" +
            QByteArray::number(40000 + i % 20000) +
            R"(","destinationPort":"443","inboundIP":"127.0.0.1","inboundPort":"7890","inboundName":"DEFAULT-MIXED","inboundUser":"","host":"www.example-)" +
            n +
            R"(.com","dnsMode":"normal","uid":1000,"process":"firefox","processPath":"/usr/lib/firefox/firefox","specialProxy":"","specialRules":"","remoteDestination":"203.0.113.5","dscp":0,"sniffHost":""},"upload":)" +
            QByteArray::number(rng.bounded(1, 1 << 20)) + R"(,"download":)" +
            QByteArray::number(rng.bounded(1, 1 << 24)) +
            R"(,"start":"2025-02-21T13:06:54.123456789+08:00","chains":["HK-0001","Auto","Proxy"],"rule":"DomainSuffix","rulePayload":"example.com"})";
    }
    return out + R"(],"memory":0})" + "\n";
}

} // namespace tarnwick::bench
