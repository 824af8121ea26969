// The records fakecore answers with, as the clients decode them.
#include "FakeCoreFixture.h"

#include <QRegularExpression>
#include <QSet>

using namespace tarnwick::fakecore;
using namespace tarnwick::fakecore::test;

namespace {
// Each test gets its own started core, because SetUp runs before every TEST_F. The names, counts
// and orders expected below follow from kProfile, so a change to that profile has to be matched
// here.
class FakeCoreRecords : public FakeCoreFixture {
protected:
    // The count is fixed at 25 so that the connections test can assert an exact list size and
    // compare it with the number of distinct ids.
    void SetUp() override { startCore(kProfile, {{"FAKECORE_CONNECTIONS", "25"}}); }
};
} // namespace

// The body is compared byte for byte, so key order, the lack of spaces and the closing newline are
// all part of the expectation.
TEST_F(FakeCoreRecords, VersionIsSmallGoJson) {
    const RawReply r = get("/version");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // The length is taken from the body that arrived, newline included: 33 characters of JSON plus
    // one make 34.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.body, "{\"meta\":true,\"version\":\"v1.19.2\"}\n");
}

TEST_F(FakeCoreRecords, ConfigsCarryTheCoreKeysInOrder) {
    const RawReply r = get("/configs");
    ASSERT_EQ(r.status, 200);
    // rfind with position 0 can match only at the very start, which makes this a "starts with"
    // test. It has to run on the raw text, since QJsonObject sorts its keys and the order sent is
    // lost after parsing.
    EXPECT_EQ(
        r.body.rfind(
            "{\"port\":0,\"socks-port\":0,\"redir-port\":0,\"tproxy-port\":0,\"mixed-port\":0,\"tun\":{", 0),
        0u);
    const QJsonObject c = json(r);
    EXPECT_EQ(c.value("mode").toString(), "rule");
    EXPECT_EQ(c.value("log-level").toString(), "info");
    // A missing key reads as undefined, not null, so this passes only when the key is present with
    // an explicit null.
    EXPECT_TRUE(c.value("authentication").isNull());
    EXPECT_TRUE(c.value("tun").toObject().contains("dns-hijack"));
    EXPECT_FALSE(c.contains("mixedPort"));
}

TEST_F(FakeCoreRecords, ProxiesAreAnObjectKeyedByName) {
    const RawReply r = get("/proxies");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.chunked); // well above 2 KB
    const QJsonObject proxies = json(r).value("proxies").toObject();
    // The list mixes built-in entries, plain proxies and groups, since all of them share one
    // object and must carry the same basic fields.
    for (const char* name : {"DIRECT", "REJECT", "REJECT-DROP", "COMPATIBLE", "PASS", "GLOBAL", "hk-01",
                             "香港 02", "Proxy", "Auto", "Backup", "Balance"}) {
        SCOPED_TRACE(name);
        const QJsonObject p = proxies.value(QString::fromUtf8(name)).toObject();
        // A name that is absent yields an empty object. Stopping here gives one clear failure,
        // with the name from the trace, instead of a series of misleading ones about its fields.
        ASSERT_FALSE(p.isEmpty());
        EXPECT_EQ(p.value("name").toString(), QString::fromUtf8(name));
        EXPECT_TRUE(p.value("history").isArray());
        EXPECT_TRUE(p.value("extra").isObject());
        EXPECT_TRUE(p.value("dialer-proxy").isString());
        EXPECT_FALSE(p.contains("provider-name")); // only later cores send it
    }
    const QJsonObject hk = proxies.value("hk-01").toObject();
    EXPECT_EQ(hk.value("type").toString(), "Shadowsocks");
    EXPECT_EQ(hk.value("id").toString().size(), 36);
    EXPECT_TRUE(hk.value("udp").toBool());
    // A member list is what sets groups apart, so a plain proxy must leave the key out altogether.
    EXPECT_FALSE(hk.contains("all"));

    const QJsonObject global = proxies.value("GLOBAL").toObject();
    EXPECT_FALSE(global.contains("id"));
    EXPECT_EQ(global.value("now").toString(), "DIRECT");
    QStringList all;
    for (const auto& v : global.value("all").toArray())
        all << v.toString();
    // Comparing lists pins the order too: DIRECT and REJECT, then the plain proxies, then the
    // groups. REJECT-DROP, COMPATIBLE and PASS have records of their own above but are not members
    // of GLOBAL.
    EXPECT_EQ(all, (QStringList{"DIRECT", "REJECT", "hk-01", "jp-01", "香港 02", "a/b", "Proxy", "Auto",
                                "Backup", "Balance"}));

    const QJsonObject autoGroup = proxies.value("Auto").toObject();
    EXPECT_EQ(autoGroup.value("type").toString(), "URLTest");
    EXPECT_EQ(autoGroup.value("now").toString(), "hk-01");
    EXPECT_EQ(autoGroup.value("fixed").toString(), "");
    EXPECT_EQ(autoGroup.value("testUrl").toString(), "https://www.gstatic.com/generate_204");
    EXPECT_EQ(autoGroup.value("expectedStatus").toString(), "*");
    const QJsonObject balance = proxies.value("Balance").toObject();
    // This group reports no single current member, so the key is absent rather than empty.
    EXPECT_FALSE(balance.contains("now"));
    EXPECT_TRUE(balance.value("hidden").toBool());
    EXPECT_EQ(proxies.value("Proxy").toObject().value("icon").toString(), "https://icons.example/p.png");
}

// Here "proxies" is an array, not an object keyed by name as under /proxies, so each name is read
// from its record. Collecting them in a set leaves the order of the groups open.
TEST_F(FakeCoreRecords, GroupListHoldsEveryGroupWithAllAndHidden) {
    const QJsonArray groups = getJson("/group").value("proxies").toArray();
    QSet<QString> names;
    for (const auto& g : groups) {
        const QJsonObject o = g.toObject();
        names.insert(o.value("name").toString());
        EXPECT_TRUE(o.value("all").isArray());
        EXPECT_TRUE(o.value("hidden").isBool());
    }
    EXPECT_EQ(names, (QSet<QString>{"GLOBAL", "Proxy", "Auto", "Backup", "Balance"}));
    EXPECT_EQ(getJson("/group/Backup").value("type").toString(), "Fallback");
    // hk-01 exists under /proxies, but this path finds groups only and answers for a plain proxy
    // as it would for an unknown name.
    const RawReply leaf = get("/group/hk-01");
    EXPECT_EQ(leaf.status, 404);
    EXPECT_EQ(message(leaf), "Resource not found");
}

TEST_F(FakeCoreRecords, NamesInPathsArePercentDecoded) {
    // The escapes are the UTF-8 bytes of the two characters, three each, followed by %20 for the
    // space.
    EXPECT_EQ(getJson("/proxies/%E9%A6%99%E6%B8%AF%2002").value("name").toString(), "香港 02");
    // The path has to be split before it is decoded: "a%2Fb" stays one segment and only then
    // becomes the name "a/b". Decoding first would give the two segments of the request below.
    EXPECT_EQ(getJson("/proxies/a%2Fb").value("type").toString(), "Http");
    // Unencoded, the slash splits the path and "a" is looked up instead.
    EXPECT_EQ(get("/proxies/a/b").status, 404);
}

TEST_F(FakeCoreRecords, RulesKeepProfileOrder) {
    const QJsonArray rules = getJson("/rules").value("rules").toArray();
    // The fixed indexes below, up to 4, rely on this size, so the test stops here if it differs.
    ASSERT_EQ(rules.size(), 5);
    const QJsonObject first = rules.at(0).toObject();
    EXPECT_EQ(first.value("type").toString(), "DomainSuffix");
    EXPECT_EQ(first.value("payload").toString(), "google.com");
    EXPECT_EQ(first.value("proxy").toString(), "Proxy");
    // A rule that counts no records reports -1, unlike the GeoIP rule further down, whose size is
    // positive.
    EXPECT_EQ(first.value("size").toInt(), -1);
    EXPECT_EQ(rules.at(1).toObject().value("type").toString(), "RuleSet");
    EXPECT_EQ(rules.at(1).toObject().value("payload").toString(), "ads");
    EXPECT_GT(rules.at(3).toObject().value("size").toInt(), 0); // GeoIP counts its records
    EXPECT_EQ(rules.at(4).toObject().value("type").toString(), "Match");
    EXPECT_EQ(rules.at(4).toObject().value("payload").toString(), "");
}

TEST_F(FakeCoreRecords, ConnectionsHaveTheCoreFieldTypes) {
    const RawReply r = get("/connections");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind("{\"downloadTotal\":", 0), 0u);
    const QJsonObject reply = json(r);
    const QJsonArray list = reply.value("connections").toArray();
    ASSERT_EQ(list.size(), 25);
    EXPECT_TRUE(reply.value("uploadTotal").isDouble());
    // The default of -1 tells a missing key from a real zero: only a number 0 that was actually
    // sent passes.
    EXPECT_EQ(reply.value("memory").toInt(-1), 0);
    QSet<QString> ids;
    for (const auto& item : list) {
        const QJsonObject c = item.toObject();
        ids.insert(c.value("id").toString());
        const QJsonObject m = c.value("metadata").toObject();
        // Ports travel as strings while uid is a number. A client that decodes by type depends on
        // this difference, so the JSON type is checked and not just the value.
        EXPECT_TRUE(m.value("sourcePort").isString());
        EXPECT_TRUE(m.value("destinationPort").isString());
        EXPECT_TRUE(m.value("inboundPort").isString());
        EXPECT_TRUE(m.value("uid").isDouble());
        EXPECT_TRUE(m.value("sourceGeoIP").isNull());
        EXPECT_FALSE(m.value("host").toString().isEmpty());
        EXPECT_TRUE(m.value("processPath").isString());
        EXPECT_TRUE(c.value("upload").isDouble());
        EXPECT_FALSE(c.value("chains").toArray().isEmpty());
        EXPECT_TRUE(c.value("rule").isString());
        EXPECT_TRUE(c.value("start").toString().contains('T'));
    }
    // A set drops duplicates, so 25 entries from 25 connections means that no id was repeated.
    EXPECT_EQ(ids.size(), 25);
}

TEST_F(FakeCoreRecords, RuleProvidersAndTheirUpdate) {
    const QJsonObject ads = getJson("/providers/rules").value("providers").toObject().value("ads").toObject();
    EXPECT_EQ(ads.value("behavior").toString(), "Domain");
    EXPECT_EQ(ads.value("format").toString(), "");
    EXPECT_EQ(ads.value("ruleCount").toInt(), 2);
    EXPECT_EQ(ads.value("type").toString(), "Rule");
    EXPECT_EQ(ads.value("vehicleType").toString(), "Inline");
    EXPECT_EQ(ads.value("payload").toArray().size(), 2);

    // The path of a single provider accepts PUT but not GET. The known name therefore gives 405
    // with an empty body when read, while an unknown name gives 404 with a JSON message even for
    // PUT.
    EXPECT_EQ(call("PUT", "/providers/rules/ads").status, 204);
    const RawReply known = get("/providers/rules/ads");
    EXPECT_EQ(known.status, 405);
    EXPECT_EQ(known.body, "");
    const RawReply unknown = call("PUT", "/providers/rules/none");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(message(unknown), "Resource not found");
}

TEST_F(FakeCoreRecords, DnsQueryAnswersLikeTheCore) {
    const QJsonObject answer = getJson("/dns/query?name=fixed.example&type=A");
    EXPECT_EQ(answer.value("Status").toInt(), 0);
    const QJsonObject record = answer.value("Answer").toArray().at(0).toObject();
    EXPECT_EQ(record.value("data").toString(), "203.0.113.7");
    // The name comes back fully qualified, with a closing dot that the query did not have.
    EXPECT_EQ(record.value("name").toString(), "fixed.example.");
    EXPECT_EQ(record.value("type").toInt(), 1);
    EXPECT_EQ(answer.value("Question").toArray().at(0).toObject().value("Qtype").toInt(), 1);

    // Leaving out the type still gets an answer, so the parameter is optional.
    EXPECT_FALSE(getJson("/dns/query?name=www.example.org").value("Answer").toArray().isEmpty());
    // When there are no records of the asked type, "Answer" is left out entirely instead of being
    // sent as an empty array.
    EXPECT_FALSE(getJson("/dns/query?name=www.example.org&type=MX").contains("Answer"));
    // Type names are case-sensitive: "A" is answered above, "a" is refused with 400.
    const RawReply lower = get("/dns/query?name=a.example&type=a");
    EXPECT_EQ(lower.status, 400);
    EXPECT_EQ(message(lower), "invalid query type");
}

TEST_F(FakeCoreRecords, RouterAnswersForUnknownPathsAndMethods) {
    struct Case {
        const char* name;
        const char* method;
        const char* target;
        int status;
        std::string body;
    };
    // Two kinds of 404 are kept apart: a path without a route gets plain text, while a known route
    // with an unknown name gets JSON. The unknown proxy is reported before its odd sub-path
    // matters, and deleting a connection that does not exist still succeeds with 204.
    const Case cases[] = {
        {"unknown path", "GET", "/nothing", 404, "404 page not found\n"},
        {"wrong method", "POST", "/proxies", 405, ""},
        {"unknown proxy on any sub-path", "GET", "/proxies/none/what", 404,
         "{\"message\":\"Resource not found\"}\n"},
        {"fake-ip flush", "POST", "/cache/fakeip/flush", 204, ""},
        {"unknown connection", "DELETE", "/connections/none", 204, ""},
        {"hello", "GET", "/", 200, "{\"hello\":\"mihomo\"}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawReply r = call(c.method, c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
    }
    // A 405 also has to tell the client which method the path accepts.
    EXPECT_EQ(call("POST", "/proxies").header("Allow"), "GET");
}

// Simulated traffic names no real service or address: reserved example names and the
// documentation networks only (the profile's own names and addresses aside).
TEST(FakeCoreSimulation, TrafficUsesOnlyReservedNamesAndDocumentationAddresses) {
    // Declared before the core so that it is destroyed after it; the core's files stay in place
    // until the process object is gone.
    tarnwick::test::TempDir dir;
    FakeCoreProcess core(dir.filePath("core"));
    FakeCoreOptions options;
    options.configText = "mixed-port: 0\n"
                         "mode: rule\n"
                         "proxies:\n"
                         "  - {name: hk, type: ss, server: hk.example.com, port: 443, cipher: aes-128-gcm, "
                         "password: x, udp: true}\n"
                         "proxy-groups:\n"
                         "  - {name: P, type: select, proxies: [hk, DIRECT]}\n"
                         "rules:\n"
                         "  - DST-PORT,80,DIRECT\n"
                         "  - MATCH,P\n";
    // Many more connections than the other tests use, so that more of the simulated names and
    // addresses are seen.
    options.environment = {{"FAKECORE_CONNECTIONS", "300"}};
    core.start(options);
    const RawReply reply = RawHttpClient::request(core.socketPath().toStdString(), "GET", "/connections");
    ASSERT_EQ(reply.status, 200);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(reply.body))
                                .object()
                                .value("connections")
                                .toArray();
    ASSERT_EQ(list.size(), 300);
    const QRegularExpression reservedName(R"(^([a-z0-9-]+\.)*example\.(com|net|org)$)");
    const QRegularExpression documentationAddress(R"(^(192\.0\.2|198\.51\.100|203\.0\.113)\.\d{1,3}$)");
    for (const auto& item : list) {
        const QJsonObject m = item.toObject().value("metadata").toObject();
        const QString host = m.value("host").toString();
        // An empty host fails this pattern, so every connection must have one. The addresses below
        // may be empty.
        EXPECT_TRUE(reservedName.match(host).hasMatch()) << host.toStdString();
        for (const char* key : {"destinationIP", "remoteDestination"}) {
            const QString address = m.value(key).toString();
            EXPECT_TRUE(address.isEmpty() || documentationAddress.match(address).hasMatch())
                << key << ": " << address.toStdString();
        }
    }
}
