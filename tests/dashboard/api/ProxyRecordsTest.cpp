/*
 * Feeds JSON text straight to the decoders of proxies, groups, providers and rules, with no server
 * or client between. The tests fix which keys are required, which may be null or missing, and how
 * a wrong value fails the whole reply with a JsonDecodeError. Provider dates are tested through
 * the provider replies and then on their own. The last test decides which nodes are local, from
 * the proxy reply alone and then with the provider lists beside it.
 */
#include "common/json/JsonDecodeError.h"
#include "dashboard/api/PageRecords.h"
#include "dashboard/api/ReplyReading.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

// Returns the text of the decode error, or an empty string if the decoding succeeded. Exceptions
// of other types pass through and fail the calling test.
QString decodeFailure(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const json::JsonDecodeError& error) {
        return QString::fromStdString(error.description());
    }
    return {};
}

} // namespace

TEST(DashboardProxyRecords, NodesAndGroupsDecodeByTheirKeys) {
    const ProxiesResponse proxies = ProxiesResponse::fromJson(
        R"({"proxies":{"a":{"name":"a","type":"Shadowsocks"},
            "b":{"name":"b","type":"Vmess","provider-name":"sub1","providerName":"ignored","dialer-proxy":"a",
                 "history":[{"time":"t","delay":120}],"hidden":null}}})");
    EXPECT_EQ(proxies.proxies.value("a"), (ProxyNode{"a", "Shadowsocks"}));
    // The hyphenated keys are the ones read: "sub1" comes from provider-name, and providerName
    // beside it has no effect. A null "hidden" is the same as none.
    const ProxyNode b = proxies.proxies.value("b");
    EXPECT_EQ(b.providerName, "sub1");
    EXPECT_EQ(b.dialerProxy, "a");
    EXPECT_EQ(b.history, (QList<DelayHistory>{{"t", 120}}));
    EXPECT_EQ(b.hidden, std::nullopt);

    // A node needs its type. The two groups that follow each lack one required key, first "hidden"
    // and then "all".
    EXPECT_THROW(ProxiesResponse::fromJson(R"({"proxies":{"a":{"name":"a"}}})"), json::JsonDecodeError);
    EXPECT_THROW(ProxyGroupsResponse::fromJson(R"({"proxies":[{"name":"g","type":"Selector","all":[]}]})"),
                 json::JsonDecodeError);
    EXPECT_THROW(
        ProxyGroupsResponse::fromJson(R"({"proxies":[{"name":"g","type":"Selector","hidden":false}]})"),
        json::JsonDecodeError);
    // The key itself must be there: an empty object fails, while a null list is accepted below.
    EXPECT_THROW(ProxyGroupsResponse::fromJson(R"({})"), json::JsonDecodeError);
    // Before the core has applied its configuration.
    EXPECT_TRUE(ProxyGroupsResponse::fromJson(R"({"proxies":null})").proxies.isEmpty());
    // The extra key "alive" does not disturb the decoding.
    const ProxyGroupsResponse groups = ProxyGroupsResponse::fromJson(
        R"({"proxies":[{"name":"g","type":"URLTest","all":["a"],"hidden":true,"alive":true,"testUrl":"u","fixed":""}]})");
    ASSERT_EQ(groups.proxies.size(), 1);
    EXPECT_TRUE(groups.proxies[0].hidden);
    EXPECT_EQ(groups.proxies[0].fixed, "");
}

TEST(DashboardProxyRecords, ProvidersAndRules) {
    const ProxyProvidersResponse providers = ProxyProvidersResponse::fromJson(
        R"({"providers":{"sub":{"name":"sub","type":"Proxy","vehicleType":"HTTP","updatedAt":"2024-05-01T12:00:00.123456789+08:00",
             "proxies":[{"name":"n","type":"Vmess","history":[]}],
             "subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":0}},
            "default":{"name":"default","type":"Proxy","vehicleType":"Compatible","proxies":[],"updatedAt":"0001-01-01T00:00:00Z"}}})");
    const ProxyProviderInfo sub = providers.providers.value("sub");
    EXPECT_EQ(sub.subscriptionInfo, (SubscriptionInfo{1, 2, 3, 0}));
    // Noon at +08:00 is 04:00 UTC, and the nine fraction digits are cut to the 123 milliseconds
    // that QTime can hold.
    EXPECT_EQ(sub.updatedAt, QDateTime(QDate(2024, 5, 1), QTime(4, 0, 0, 123), Qt::UTC));
    EXPECT_EQ(sub.proxies.size(), 1);
    // The year 1 date is a valid date like any other and is kept, not turned into a missing one.
    EXPECT_TRUE(providers.providers.value("default").updatedAt.has_value());
    EXPECT_TRUE(ProxyProvidersResponse::fromJson(R"({"providers":null})").providers.isEmpty());

    // A subscription without "Expire" fails the whole reply; none at all is fine.
    EXPECT_THROW(ProxyProvidersResponse::fromJson(
                     R"({"providers":{"s":{"name":"s","type":"Proxy","vehicleType":"HTTP","proxies":[],
                         "subscriptionInfo":{"Upload":1,"Download":2,"Total":3}}}})"),
                 json::JsonDecodeError);

    // The failure quotes the text that was refused, so a log shows which date the core sent.
    const QString dateFailure = decodeFailure([] {
        RuleProvidersResponse::fromJson(
            R"({"providers":{"r":{"name":"r","ruleCount":1,"behavior":"Domain","type":"Rule","vehicleType":"HTTP","updatedAt":"2024-05-01"}}})");
    });
    EXPECT_TRUE(dateFailure.contains("Cannot decode date: 2024-05-01")) << dateFailure.toStdString();

    const RulesResponse rules = RulesResponse::fromJson(
        R"({"rules":[{"type":"Match","proxy":"DIRECT","size":-1},{"type":"RuleSet","payload":"ads"}]})");
    ASSERT_EQ(rules.rules.size(), 2);
    // The id joins type, payload and proxy with hyphens, and a missing part leaves its place
    // empty: no payload gives two hyphens in a row, no proxy a hyphen at the end. The size takes
    // no part in it.
    EXPECT_EQ(rules.rules[0].id(), "Match--DIRECT");
    EXPECT_EQ(rules.rules[1].id(), "RuleSet-ads-");
    // Unlike the proxy, group and provider lists, a null rule list is an error.
    EXPECT_THROW(RulesResponse::fromJson(R"({"rules":null})"), json::JsonDecodeError);
}

TEST(DashboardProxyRecords, ProviderDates) {
    struct Case {
        const char* text;
        bool parses;
    };
    // A date needs the T, a time and a zone, which is Z or an offset with a colon, so "+0800" is
    // refused. Fractions of one, three and nine digits parse, ten do not. Days and hours are
    // checked against the calendar and the clock: February 30 and hour 25 fail.
    const Case cases[] = {
        {"2024-05-01T12:00:00Z", true},      {"2024-05-01T12:00:00.1Z", true},
        {"2024-05-01T12:00:00.123Z", true},  {"2024-05-01T12:00:00.123456789+08:00", true},
        {"2024-05-01T12:00:00-05:30", true}, {"2024-05-01", false},
        {"2024-05-01T12:00:00", false},      {"2024-05-01T12:00:00.1234567890Z", false},
        {"2024-02-30T12:00:00Z", false},     {"2024-05-01T25:00:00Z", false},
        {"2024-05-01 12:00:00Z", false},     {"2024-05-01T12:00:00+0800", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseProviderDate(QString::fromLatin1(c.text)).has_value(), c.parses) << c.text;
    // Two spellings of one instant compare equal, since 12:00 at +08:00 is 04:00 UTC.
    EXPECT_EQ(parseProviderDate("2024-05-01T12:00:00+08:00"), parseProviderDate("2024-05-01T04:00:00Z"));
}

TEST(DashboardProxyRecords, LocalProxiesWithoutProviderNamesAreToldByTheProviderLists) {
    // The first three nodes come without a provider name, so only the provider lists can tell
    // where they belong. The others say it themselves: an empty name means local, "sub" means a
    // provider's, and the group and DIRECT are no local nodes at all.
    const QByteArray proxies = R"({"proxies": {
        "mine": {"name": "mine", "type": "Http"},
        "from-sub": {"name": "from-sub", "type": "Vmess"},
        "from-file": {"name": "from-file", "type": "Trojan"},
        "named-local": {"name": "named-local", "type": "Socks5", "provider-name": ""},
        "named-sub": {"name": "named-sub", "type": "Socks5", "provider-name": "sub"},
        "Proxy": {"name": "Proxy", "type": "Selector", "all": ["mine"]},
        "DIRECT": {"name": "DIRECT", "type": "Direct"}}})";
    // "named-local" is also listed under "sub", to show that the node's own empty provider name
    // outweighs a list. "mine" appears only under the Compatible provider, which does not make it
    // a provider's node.
    const QByteArray providers = R"({"providers": {
        "default": {"name": "default", "type": "Proxy", "vehicleType": "Compatible",
                    "proxies": [{"name": "mine", "type": "Http"}, {"name": "named-local", "type": "Socks5"}]},
        "sub": {"name": "sub", "type": "Proxy", "vehicleType": "HTTP",
                "proxies": [{"name": "from-sub", "type": "Vmess"}, {"name": "named-local", "type": "Socks5"}]},
        "file": {"name": "file", "type": "Proxy", "vehicleType": "File",
                 "proxies": [{"name": "from-file", "type": "Trojan"}]}}})";
    auto names = [](const QList<ProxyNode>& nodes) {
        QStringList out;
        for (const ProxyNode& node : nodes)
            out << node.name;
        return out;
    };
    // "from-sub" and "from-file" drop out because an HTTP and a File provider list them.
    EXPECT_EQ(names(localProxies(proxies, providers)), (QStringList{"mine", "named-local"}));
    // Without the lists, a node that has no provider name counts as local, so both stay in.
    EXPECT_EQ(names(localProxies(proxies)), (QStringList{"from-file", "from-sub", "mine", "named-local"}));
}
