/*
 * Feeds hand-made connections through buildSankeyData and checks the nodes, columns, links, byte
 * totals, colours and host lists that come out, then checks the text helpers for rule labels and
 * registrable domains. A test describes connections as Conn values, make turns them into the api
 * type, and node and link look up the results. The fixture's service keeps reading the fixture's
 * PrivacyManager, so switching privacy on or off changes the names in the next build.
 */
#include "dashboard/topology/TopologyDataService.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/topology/TopologyText.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::topology;

namespace {

// Tests fill this by position, so the field order is part of every brace list below; moving a
// field would silently shift values between the optional strings. An empty {} leaves an optional
// unset.
struct Conn {
    std::optional<QString> sourceIP;
    std::optional<QString> process;
    std::optional<QString> rule;
    std::optional<QString> payload;
    // Listed from the proxy outwards: {"P", "Mid", "Top"} has P as the proxy and Top as the
    // outermost group, so the diagram shows it in reverse.
    std::optional<QList<QString>> chains;
    std::optional<QString> host;
    bool metadata = true;
    qint64 upload = 0;
    qint64 download = 0;
};

// All connections share one id, so the counts expected below hold only if connections are told
// apart by their place in the list and not by id.
api::ConnectionInfo make(const Conn& c) {
    api::ConnectionInfo info;
    info.id = QStringLiteral("id");
    // Without metadata the source address, process and host are dropped even if the Conn sets
    // them, because they live inside it; rule, chains and bytes stay.
    if (c.metadata) {
        api::ConnectionMetadata m;
        m.sourceIP = c.sourceIP;
        m.process = c.process;
        m.host = c.host;
        info.metadata = m;
    }
    info.rule = c.rule;
    info.rulePayload = c.payload;
    info.chains = c.chains;
    info.upload = c.upload;
    info.download = c.download;
    return info;
}

// Returns a pointer into data.nodes, or null if the id is absent. It is valid only while that
// SankeyData lives unchanged, so callers keep the result in a named variable.
const SankeyNode* node(const SankeyData& data, const QString& id) {
    for (const SankeyNode& n : data.nodes)
        if (n.id == id)
            return &n;
    return nullptr;
}

// Matches on both ends and not on the link's id, because names may themselves contain "->". The
// pointer has the same lifetime as one from node.
const SankeyLink* link(const SankeyData& data, const QString& source, const QString& target) {
    for (const SankeyLink& l : data.links)
        if (l.source == source && l.target == target)
            return &l;
    return nullptr;
}

class DataServiceTest : public ::testing::Test {
protected:
    // The function handed to PrivacyManager gives the same answer for the same bound, so the
    // outcome repeats from run to run. This member must stay above service, which is constructed
    // from it; members are initialised in declaration order.
    PrivacyManager privacy{[](int bound) { return bound - 1; }};
    TopologyDataService service{privacy};
};

} // namespace

// Which column every name of one connection's path lands in.
TEST_F(DataServiceTest, PathsPlaceEveryNameInItsColumn) {
    struct Case {
        const char* name;
        QList<Conn> connections;
        QList<std::pair<QString, int>> expected; // node, layer
        qsizetype links;
    };
    // Names fill columns from 0 with no gap for missing ones, except that the proxy stands in the
    // last column. That column is the one the longest path needs, but at least 2: DIRECT alone
    // lands in 2, and {"P", "G"} without a rule puts G in 0 and P in 2.
    const QList<Case> cases{
        {"full path",
         {{QStringLiteral("10.0.0.2"),
           QStringLiteral("firefox"),
           QStringLiteral("DomainSuffix"),
           QStringLiteral("example.com"),
           QList<QString>{"P", "Mid", "Top"},
           {}}},
         {{"10.0.0.2", 0},
          {"firefox", 1},
          {"DomainSuffix: example.com", 2},
          {"Top", 3},
          {"Mid", 4},
          {"P", 5}},
         5},
        {"direct alone", {{{}, {}, {}, {}, QList<QString>{"DIRECT"}, {}}}, {{"DIRECT", 2}}, 0},
        {"no metadata: the rule leads",
         {{{}, {}, QStringLiteral("Match"), {}, QList<QString>{"P", "G"}, {}, false}},
         {{"Match", 0}, {"G", 1}, {"P", 2}},
         2},
        {"no metadata, no rule: the outermost group leads",
         {{{}, {}, {}, {}, QList<QString>{"P", "G"}, {}, false}},
         {{"G", 0}, {"P", 2}},
         1},
        {"a built-in policy mid-chain goes last and takes no column",
         {{{}, {}, QStringLiteral("Match"), {}, QList<QString>{"P", "REJECT", "Inner", "Outer"}, {}}},
         {{"Match", 0}, {"Outer", 1}, {"Inner", 2}, {"REJECT", 3}, {"P", 3}},
         4},
        {"a process at column 0 and at column 1 is one node at 1",
         {{{}, QStringLiteral("curl"), {}, {}, QList<QString>{"DIRECT"}, {}},
          {QStringLiteral("10.0.0.3"), QStringLiteral("curl"), {}, {}, QList<QString>{"DIRECT"}, {}}},
         {{"curl", 1}, {"10.0.0.3", 0}, {"DIRECT", 2}},
         2},
        {"no chain: the connection is left out",
         {{QStringLiteral("10.0.0.2"), QStringLiteral("curl"), {}, {}, std::nullopt, {}},
          {QStringLiteral("10.0.0.2"), QStringLiteral("curl"), {}, {}, QList<QString>{}, {}}},
         {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<api::ConnectionInfo> connections;
        for (const Conn& conn : c.connections)
            connections.append(make(conn));
        const SankeyData data = service.buildSankeyData(connections);
        // With the lookup of each expected id below, the equal size also rules out extra nodes. It
        // is an ASSERT because the remaining checks mean little once the sizes differ.
        ASSERT_EQ(data.nodes.size(), c.expected.size());
        for (const auto& [id, layer] : c.expected) {
            const SankeyNode* n = node(data, id);
            ASSERT_NE(n, nullptr) << id.toStdString();
            EXPECT_EQ(n->layer, layer) << id.toStdString();
            // Privacy is off here, so the label shows the name itself.
            EXPECT_EQ(n->label, id);
            EXPECT_EQ(n->color, layerColor(layer));
        }
        EXPECT_EQ(data.links.size(), c.links);
    }
}

TEST_F(DataServiceTest, CountsNodesAndLinksWithTheirBytesAndColours) {
    // Three connections run through curl and three end in DIRECT, but only the first and third do
    // both. Nodes therefore count 3 while the link between them counts 2.
    const SankeyData data = service.buildSankeyData(
        {make({{}, QStringLiteral("curl"), {}, {}, QList<QString>{"DIRECT"}, {}, true, 100, 1000}),
         make({{}, QStringLiteral("curl"), {}, {}, QList<QString>{"P", "G"}, {}, true, 5, 7}),
         make({{}, QStringLiteral("curl"), {}, {}, QList<QString>{"DIRECT"}, {}, true, 1, 2}),
         make({{}, QStringLiteral("git"), {}, {}, QList<QString>{"DIRECT"}, {}, true, 0, 0})});
    EXPECT_EQ(node(data, "curl")->value, 3);
    EXPECT_EQ(node(data, "DIRECT")->value, 3);
    const SankeyLink* l = link(data, "curl", "DIRECT");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->id, "curl->DIRECT");
    EXPECT_EQ(l->value, 2);
    // Upload and download are added over both connections: 100 + 1000 + 1 + 2 = 1103.
    EXPECT_EQ(l->totalTraffic, 1103);
    // A link takes the colour of its source's column at half opacity; curl stands in column 0.
    QColor expected = layerColor(0);
    expected.setAlphaF(0.5f);
    EXPECT_EQ(l->color, expected);
    // None of these connections has a host, so there is nothing to list.
    EXPECT_TRUE(l->hostStats.isEmpty());
    // The whole connection counts on every link of its path.
    EXPECT_EQ(link(data, "curl", "G")->totalTraffic, 12);
    EXPECT_EQ(link(data, "G", "P")->totalTraffic, 12);
    // The proxy stands in the last column, here column 2, with a link colour of its source's column.
    EXPECT_EQ(node(data, "P")->layer, 2);
    QColor groupColour = layerColor(1);
    groupColour.setAlphaF(0.5f);
    EXPECT_EQ(link(data, "G", "P")->color, groupColour);
}

TEST_F(DataServiceTest, LongerChainsMoveEveryLastColumnNameRight) {
    const SankeyData data = service.buildSankeyData(
        {make({{}, {}, {}, {}, QList<QString>{"DIRECT"}, {}}), make({QStringLiteral("10.0.0.2"),
                                                                     QStringLiteral("curl"),
                                                                     QStringLiteral("Match"),
                                                                     {},
                                                                     QList<QString>{"P", "A", "B"},
                                                                     {}})});
    EXPECT_EQ(node(data, "DIRECT")->layer, 5);
    EXPECT_EQ(node(data, "P")->layer, 5);
}

TEST_F(DataServiceTest, NamesWithArrowsKeepTheirLinks) {
    const SankeyData data = service.buildSankeyData(
        {make({{}, QStringLiteral("curl"), {}, {}, QList<QString>{"relay->hk", "Relays->Out"}, {}})});
    const SankeyLink* first = link(data, "curl", "Relays->Out");
    const SankeyLink* second = link(data, "Relays->Out", "relay->hk");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Splitting this id at "->" would give four pieces and no way to tell the ends apart, so
    // source and target have to be carried separately.
    EXPECT_EQ(second->id, "Relays->Out->relay->hk");
    EXPECT_NE(node(data, "relay->hk"), nullptr);
}

TEST_F(DataServiceTest, HostsAreDomainsCountedAndCutToTheFiveLargest) {
    QList<api::ConnectionInfo> connections;
    // The first two hosts fold into example.com with 2, leaving six entries for five places.
    // four.test with 1 drops out; example.com stays only because folding happens before the cut.
    // An address is kept whole and ranks like a domain.
    const QList<std::pair<QString, int>> hosts{{"a.example.com", 1}, {"b.example.com", 1}, {"one.test", 4},
                                               {"two.test", 3},      {"three.test", 5},    {"four.test", 1},
                                               {"10.0.0.9", 6}};
    for (const auto& [host, times] : hosts)
        for (int i = 0; i < times; ++i)
            connections.append(make({{}, QStringLiteral("curl"), {}, {}, QList<QString>{"DIRECT"}, host}));
    const SankeyData data = service.buildSankeyData(connections);
    const SankeyLink* l = link(data, "curl", "DIRECT");
    ASSERT_NE(l, nullptr);
    const QList<HostStats> expected{
        {"10.0.0.9", 6}, {"three.test", 5}, {"one.test", 4}, {"two.test", 3}, {"example.com", 2}};
    EXPECT_EQ(l->hostStats, expected);
}

TEST_F(DataServiceTest, PrivacyMasksNamesButNotPoliciesAddressesOrRules) {
    // Switched on after the service was built, so the service must look at the setting when it
    // builds the data.
    privacy.setEnabled(true);
    const SankeyData data = service.buildSankeyData({make({QStringLiteral("10.0.0.2"),
                                                           QStringLiteral("curl"),
                                                           QStringLiteral("Match"),
                                                           {},
                                                           QList<QString>{"HK-01", "Proxy"},
                                                           QStringLiteral("a.example.com")}),
                                                     make({QStringLiteral("10.0.0.2"),
                                                           QStringLiteral("curl"),
                                                           QStringLiteral("Match"),
                                                           {},
                                                           QList<QString>{"DIRECT", "Proxy"},
                                                           QStringLiteral("b.example.com")})});
    // Decoys are numbered in the order names are met along the path, outermost group first:
    // "Proxy" gets proxy name 0 and "HK-01" gets 1. Groups and proxies draw from the same
    // numbering.
    const QString process = privacy.fakeProcessName(0);
    const QString group = privacy.fakeProxyName(0);
    const QString proxy = privacy.fakeProxyName(1);
    const QString host = privacy.fakeHostname(0);
    for (const char* real : {"curl", "HK-01", "Proxy"})
        EXPECT_EQ(node(data, real), nullptr) << real;
    ASSERT_NE(node(data, process), nullptr);
    ASSERT_NE(node(data, group), nullptr);
    // Address, process, rule and group take columns 0 to 3, so the proxy is in 4; masking does not
    // alter the layout.
    EXPECT_EQ(node(data, proxy)->layer, 4);
    EXPECT_NE(node(data, "10.0.0.2"), nullptr);
    EXPECT_NE(node(data, "Match"), nullptr);
    EXPECT_NE(node(data, "DIRECT"), nullptr);
    // Both hosts are one domain, so one decoy with both counts.
    const SankeyLink* l = link(data, "Match", group);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->hostStats, (QList<HostStats>{{host, 2}}));

    // Turning privacy off brings the real names back in the next build, so earlier decoys must not
    // linger in the service.
    privacy.setEnabled(false);
    const SankeyData plain = service.buildSankeyData({make(
        {{}, QStringLiteral("curl"), {}, {}, QList<QString>{"HK-01"}, QStringLiteral("a.example.com")})});
    EXPECT_NE(node(plain, "curl"), nullptr);
    EXPECT_EQ(link(plain, "curl", "HK-01")->hostStats, (QList<HostStats>{{"example.com", 1}}));
}

TEST(TopologyTextTest, RuleLabelsCountGraphemes) {
    const QString flag = QStringLiteral("\U0001F1ED\U0001F1F0"); // one flag, two code points
    // The flag counts as one and the twenty letters a to t bring it to 21, one over the length
    // that stays whole.
    const QString twentyOne = flag + QStringLiteral("abcdefghijklmnopqrst");
    ASSERT_EQ(graphemeCount(twentyOne), 21);
    EXPECT_EQ(makeRuleLabel("DomainSuffix", QStringLiteral("example.com")), "DomainSuffix: example.com");
    EXPECT_EQ(makeRuleLabel("Match", QString()), "Match");
    EXPECT_EQ(makeRuleLabel("Match", std::nullopt), "Match");
    // The cut value keeps the flag and sixteen letters, 17 graphemes, and three dots bring it back
    // to 20. The rule type and ": " are not counted.
    EXPECT_EQ(makeRuleLabel("Domain", twentyOne), "Domain: " + flag + "abcdefghijklmnop...");
    // Twenty graphemes stay whole, though they are 21 UTF-16 units.
    const QString twenty = flag + QStringLiteral("abcdefghijklmnopqrs");
    EXPECT_EQ(makeRuleLabel("Domain", twenty), "Domain: " + twenty);
}

TEST(TopologyTextTest, RegistrableDomains) {
    // A domain comes back in lower case with one label before its public suffix, so co.uk keeps
    // three labels in all. Addresses and single-label names come back exactly as given, capitals
    // and trailing dot included. Empty labels, as in "a..b", do no harm further left, and an empty
    // host stays empty.
    const QList<std::pair<QString, QString>> cases{
        {"Img.Cdn.Example.COM", "example.com"},
        {"shop.example.co.uk", "example.co.uk"},
        {"163.com", "163.com"},
        {"10.0.0.1", "10.0.0.1"},
        {"::1", "::1"},
        {"fe80::1%eth0", "fe80::1%eth0"},
        {"localhost", "localhost"},
        {"LocalHost.", "LocalHost."},
        {"Example.ORG", "example.org"},
        {"a..b.example.net", "example.net"},
        {"www.bbc.co.uk", "bbc.co.uk"},
        {"\u0665abc.example", "\u0665abc.example"}, // an Arabic-Indic digit is a number too
        {"", ""},
    };
    for (const auto& [host, domain] : cases)
        EXPECT_EQ(registrableDomain(host), domain) << host.toStdString();
}
