// Where configured proxies stand: the proxy lists of the runtime configuration and of the
// provider caches, and the refresh that stores servers and their addresses.
#include "menubar/stats/CoreDnsResolver.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/stats/ProxyListReader.h"
#include "menubar/stats/ProxyLocationService.h"
#include "menubar/stats/TrafficDatabase.h"
#include "tests/menubar/stats/StatsTestKit.h"
#include "tests/support/LogCapture.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

using namespace tarnwick;
using namespace tarnwick::stats;
using tarnwick::test::runTask;
using ::testing::ElementsAre;

namespace {

// Joins each entry as name@server, so one matcher can check both fields and the order of the list
// together.
std::vector<QString> names(const std::vector<ProxyEntry>& entries) {
    std::vector<QString> out;
    for (const auto& e : entries)
        out.push_back(e.name + "@" + e.server);
    return out;
}

// Shows the entries only; coreDns has to be checked on its own, as the tests below do.
std::vector<QString> names(const ConfiguredProxies& configured) {
    return names(configured.entries);
}

// These tests need only files in a temporary folder, with neither a core nor a database running.
class ProxyListTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Returns the full path, so a test can hand the written file straight to a parser. The name
    // may carry a folder, as in work/config.yaml.
    QString write(const QString& name, const QByteArray& text) {
        const QString path = dir.filePath(name);
        test::TempDir::writeFile(path, text);
        return path;
    }
};

TEST_F(ProxyListTest, ReadsUsableItemsAndSkipsTheRest) {
    // Five of the eight items are dropped: one without a name, one without a server, one with an
    // empty name, one whose server is a mapping, and one that is itself a sequence. A bad item
    // costs only itself, since the usable ones after it are still read.
    const QString path = write("config.yaml", R"(proxies:
  - {name: a, server: a.example}
  - {server: no-name.example}
  - {name: no-server}
  - {name: "", server: empty.example}
  - {name: nested, server: {x: 1}}
  - [not, a, mapping]
  - {name: "quoted", server: '203.0.113.7', port: 443}
  - {name: 123, server: 2001:db8::1}
)");
    // ElementsAre also pins the order, which is that of the file. The unquoted 123 is a number to
    // YAML but is taken as its text, and the unquoted IPv6 address survives its colons inside the
    // braces.
    EXPECT_THAT(names(parseProxyList(path)),
                ElementsAre("a@a.example", "quoted@203.0.113.7", "123@2001:db8::1"));
}

TEST_F(ProxyListTest, RootSequenceIsTheListAndAnythingElseIsEmpty) {
    // A sequence at the root is read as the list itself, with no "proxies" key around it.
    EXPECT_THAT(names(parseProxyList(write("seq.yaml", "- {name: s, server: s.example}\n"))),
                ElementsAre("s@s.example"));
    // Unusable text gives an empty list, not an exception. In the alias case every level repeats
    // the one before it eight times, so the few lines would expand to 8^8 = 16,777,216 scalars if
    // the aliases were followed. The deep case opens 5000 nested sequences, which could exhaust
    // the stack of a parser that recurses without a limit.
    const std::pair<const char*, QByteArray> empties[] = {
        {"scalar", "just text\n"},
        {"proxies not a list", "proxies: {a: 1}\n"},
        {"not yaml", "proxies: [\n"},
        {"not utf-8", QByteArray("proxies:\n  - {name: \xff\xfe, server: x}\n")},
        {"empty", ""},
        {"alias bomb", "a: &a [x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a]\n"
                       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c]\n"
                       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e]\n"
                       "g: &g [*f, *f, *f, *f, *f, *f, *f, *f]\nh: [*g, *g, *g, *g, *g, *g, *g, *g]\n"},
        {"deep", QByteArray(5000, '[') + QByteArray(5000, ']')},
    };
    for (const auto& [what, text] : empties)
        EXPECT_TRUE(parseProxyList(write("f.yaml", text)).empty()) << what;
    // A file that can't be read is kept apart from one with nothing usable in it: it throws, where
    // the cases above return an empty list.
    EXPECT_THROW(parseProxyList(dir.filePath("missing.yaml")), ProxyListError);
}

TEST_F(ProxyListTest, ProvidersNeedAUrlAndMayCarryPrefixAndSuffix) {
    // Only the url decides whether a provider counts: a missing or empty one drops it, as does a
    // value that is no mapping. An override of the wrong kind drops just the override, so "plain"
    // stays, with an empty prefix and suffix.
    const QString path = write("config.yaml", R"(proxy-providers:
  with-override: {type: http, url: "https://sub.example/a", override: {additional-prefix: A-, additional-suffix: -Z}}
  plain: {type: http, url: "https://sub.example/b", override: [not, a, mapping]}
  no-url: {type: file, path: ./x.yaml}
  empty-url: {url: ""}
  not-a-mapping: 3
)");
    const auto providers = parseProxyProviders(path);
    // Has to be an ASSERT, because the next lines index both elements.
    ASSERT_EQ(providers.size(), 2u);
    EXPECT_EQ(providers[0], (ProviderConfig{"with-override", "https://sub.example/a", "A-", "-Z"}));
    EXPECT_EQ(providers[1], (ProviderConfig{"plain", "https://sub.example/b", "", ""}));
    // Unlike parseProxyList, a missing file is no error here and simply means no providers.
    EXPECT_TRUE(parseProxyProviders(dir.filePath("missing.yaml")).empty());
    // The cache file is found by the MD5 of the provider's URL in lowercase hex, so any change to
    // the URL, its query string included, leads to another file.
    EXPECT_EQ(providerCacheFileName("https://sub.example/a"),
              QCryptographicHash::hash("https://sub.example/a", QCryptographicHash::Md5).toHex());
    // An MD5 digest has 16 bytes and each takes two hex digits, which makes 32 characters with no
    // extension added.
    EXPECT_EQ(providerCacheFileName("https://sub.example/a").size(), 32);
}

// The core answers DNS queries only with an enabled "dns" section; it takes YAML 1.1's words for
// a flag too.
TEST_F(ProxyListTest, TheCoreAnswersDnsOnlyWithItsDnsSectionEnabled) {
    // DNS counts as off unless "enable" is a scalar that reads as true: a nameserver list alone
    // does not switch it on, nor does a sequence holding true, nor a "dns" that is itself a
    // scalar. The last case has a sequence at its root and so no sections at all.
    const std::pair<QByteArray, bool> cases[] = {
        {"proxies: []\n", false},
        {"dns: {enable: true, nameserver: [223.5.5.5]}\n", true},
        {"dns: {enable: True}\n", true},
        {"dns: {enable: yes}\n", true},
        {"dns: {enable: on}\n", true},
        {"dns: {enable: false}\n", false},
        {"dns: {enable: off}\n", false},
        {"dns: {nameserver: [223.5.5.5]}\n", false},
        {"dns: {enable: [true]}\n", false},
        {"dns: true\n", false},
        {"- {name: a, server: a.example}\n", false},
    };
    const QString work = dir.filePath("work");
    for (const auto& [text, enabled] : cases) {
        write("work/config.yaml", text);
        EXPECT_EQ(loadConfiguredProxies(work).coreDns, enabled) << text.toStdString();
    }
}

// The runtime configuration's writer hands on what it wrote; the reader takes that once, and only
// for the file as it was written.
TEST_F(ProxyListTest, WhatTheWriterRememberedIsTakenOnceForTheFileAsWritten) {
    // loadConfiguredProxies is given the work folder and finds config.yaml in it, while the record
    // is stored under the path of the file itself.
    const QString work = dir.filePath("work");
    const QString path = write("work/config.yaml", "proxies:\n  - {name: read, server: r.example}\n");
    // The record differs from the file on purpose, in its entry as well as in the DNS flag, so
    // each result shows whether it came from memory or from disk.
    const auto remember = [&] {
        profiles::rememberRuntimeProxies(path, {{{"kept", "k.example"}}, {}, true});
    };
    remember();
    const ConfiguredProxies taken = loadConfiguredProxies(work);
    EXPECT_THAT(names(taken), ElementsAre("kept@k.example"));
    EXPECT_TRUE(taken.coreDns) << "as the writer remembered it";
    // The first load used the record up, so this one has to parse the file.
    const ConfiguredProxies read = loadConfiguredProxies(work);
    EXPECT_THAT(names(read), ElementsAre("read@r.example"));
    EXPECT_FALSE(read.coreDns) << "the file has no dns section";

    // A fresh record is made for the old text and the file is then replaced, which must make the
    // record useless. The new text is three bytes longer, so its size differs even if both writes
    // get the same timestamp.
    remember();
    write("work/config.yaml", "proxies:\n  - {name: changed, server: c.example}\n");
    EXPECT_THAT(names(loadConfiguredProxies(work)), ElementsAre("changed@c.example"));

    // Another file's record is neither taken nor dropped.
    remember();
    const QString other = dir.filePath("other");
    write("other/config.yaml", "proxies:\n  - {name: other, server: o.example}\n");
    EXPECT_THAT(names(loadConfiguredProxies(other)), ElementsAre("other@o.example"));
    // The last record was made after the rewrite and so fits the file as it stands now: "kept"
    // wins over the "changed" entry on disk, even though another folder was loaded in between.
    EXPECT_THAT(names(loadConfiguredProxies(work)), ElementsAre("kept@k.example"));
}

TEST(IPLiteralTest, OnlyCompleteAddresses) {
    // The last one mixes both notations, an IPv6 address with its final 32 bits written as IPv4.
    for (const char* yes : {"203.0.113.7", "2001:db8::1", "::1", "::ffff:10.0.0.1"})
        EXPECT_TRUE(isIPLiteral(yes)) << yes;
    // The whole text has to be the address. Brackets, a port, a missing octet or a single trailing
    // space makes it a name, which the refresh would then try to resolve.
    for (const char* no : {"[2001:db8::1]", "203.0.113.7:443", "203.0.113", "example.com", "", "1.2.3.4 "})
        EXPECT_FALSE(isIPLiteral(no)) << no;
}

TEST(DnsAnswerTest, TheFirstARecordIsTheAddress) {
    // Type 1 is an A record and type 5 a CNAME, which is passed over. The type must be a JSON
    // number: 1.0 equals 1, while the string "1" is skipped and the next record used. Octets with
    // leading zeros are refused. The last body holds raw NUL bytes, so its length of 47 is given;
    // without it QByteArray would stop at the first NUL.
    const std::pair<QByteArray, std::optional<QString>> cases[] = {
        {R"({"Answer":[{"TTL":300,"data":"93.184.216.34","name":"example.com.","type":1}]})",
         "93.184.216.34"},
        {R"({"Answer":[{"data":"edge.example.net.","type":5},{"data":"198.51.100.4","type":1}]})",
         "198.51.100.4"},
        {R"({"Answer":[{"data":"edge.example.net.","type":5}]})", std::nullopt},
        {R"({"Answer":[{"data":"not-an-address","type":1}]})", std::nullopt},
        {R"({"Answer":[{"data":"255.255.255.255","type":1.0}]})", "255.255.255.255"},
        {R"({"Answer":[{"data":"198.51.100.4","type":"1"},{"data":"198.51.100.5","type":1}]})",
         "198.51.100.5"},
        {R"({"Answer":[{"data":"0198.051.100.004","type":1}]})", std::nullopt},
        {R"({"Answer":{"data":"198.51.100.4","type":1}})", std::nullopt},
        {R"({"Answer":[]})", std::nullopt},
        {R"({"Status":3})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
        // A NUL ends the text for inet_pton, not for the address handed on (found by fuzzing).
        {QByteArray(R"({"Answer":[{"data":"198.51.100.4\u0000x","type":1}]})"), std::nullopt},
        {QByteArray("{\"Answer\":[{\"data\":\"198.51.100.4\0\0\",\"type\":1}]}", 47), std::nullopt},
    };
    for (const auto& [body, expected] : cases)
        EXPECT_EQ(firstARecord(body), expected) << body.constData();
}

// Each query's bytes, made from fixed parts, are those of the general request for the host,
// asking the core to keep the connection.
TEST(DnsQueryBytesTest, SameAsTheGeneralRequest) {
    // The secret becomes part of the request head, so the fixed parts are compared both without
    // one and with one.
    for (const QString& secret : {QString(), QStringLiteral("s3cret")}) {
        // Nothing is sent in this test; the client only supplies the state from which both
        // requests are built.
        const api::ClashAPIClient client(api::trayClientSettings("/tmp/unused.sock", secret));
        const api::ClashAPIClient::State& state = *client.state();
        const std::optional<api::DnsQueryBytes> fixed = api::dnsQueryBytes(state);
        ASSERT_TRUE(fixed);
        // Past the plain name, these hosts need escaping: non-ASCII letters, a space, and the "&"
        // and "=" that would otherwise split the query string.
        for (const QString& host : {QStringLiteral("a.example"), QStringLiteral("ünï.example"),
                                    QStringLiteral("x y"), QStringLiteral("a&b=c")}) {
            const api::ApiRequest request = api::dnsQueryRequest(state, host);
            QByteArray head;
            ASSERT_TRUE(fixed->head.build(head, host));
            EXPECT_EQ(head, api::buildRequestHead(request.method,
                                                  api::requestTarget(request.path, request.queryItems),
                                                  secret, request.body, api::ConnectionUse::keep))
                << host.toStdString();
            // The fixed query carries its reply policy with it, so the class and the size cap must
            // agree with what the general path derives from the request's path.
            EXPECT_EQ(fixed->policy.replyClass, api::replyClassFor(request.path));
            EXPECT_EQ(fixed->policy.cap, api::replyCap(fixed->policy.replyClass));
        }
    }
}

// A refresh against a fakecore whose DNS answers from its hosts list.
class LocationRefreshTest : public ::testing::Test, public test::StatsDatabaseFixture {
protected:
    // The client comes last because it takes the socket path from the started core.
    void SetUp() override {
        open();
        data = dir.filePath("data");
        QDir().mkpath(data + "/work/proxies");
        core = std::make_unique<fakecore::FakeCoreProcess>(dir.filePath("core"));
        fakecore::FakeCoreOptions options;
        // This is the core's own configuration, separate from data/work/config.yaml, which the
        // refresh reads. The core therefore has DNS on whatever a test writes there. The second
        // host holds "&" and "=", so it is found only if the query escapes them.
        options.configText = R"(mixed-port: 0
dns: {enable: true, nameserver: [223.5.5.5]}
hosts:
  hk.example.com: 203.0.113.10
  "name with&odd=chars.example": 203.0.113.11
)";
        core->start(options);
        client =
            std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core->socketPath(), QString()));
    }

    // Counts from the start of the core, so a test that refreshes more than once has to compare
    // against an earlier count.
    int dnsQueries() const {
        int n = 0;
        // The target has the query string after the path, hence a prefix test and not equality.
        for (const QJsonObject& r : core->requests())
            n += r.value("target").toString().startsWith("/dns/query") ? 1 : 0;
        return n;
    }

    // Each call makes a new service, so only the database and the files carry over from one
    // refresh to the next. The task has finished when this returns, and its rows can be read at
    // once.
    void refresh() {
        ProxyLocationService service{profiles::DataFolder(data)};
        runTask(service.refreshServerLocations(db, coreDnsResolver(*client)));
    }

    QString data;
    // Members are destroyed in reverse order, so the fixture lets go of the client before the
    // core, and both go before the base class closes the database.
    std::unique_ptr<fakecore::FakeCoreProcess> core;
    std::shared_ptr<api::ClashAPIClient> client;
};

TEST_F(LocationRefreshTest, ConfigAndProviderCacheGiveServerAndProxyRows) {
    const QByteArray url = "https://sub.example/list?token=1";
    // hk-01 and hk-02 share a server, "lit" has a literal address, and "gone" is a provider whose
    // cache file is never written.
    test::TempDir::writeFile(data + "/work/config.yaml",
                             "dns: {enable: true}\n"
                             "proxies:\n"
                             "  - {name: hk-01, server: hk.example.com}\n"
                             "  - {name: hk-02, server: hk.example.com}\n"
                             "  - {name: lit, server: 198.51.100.7}\n"
                             "proxy-providers:\n"
                             "  sub: {type: http, url: \"" +
                                 url +
                                 "\", override: {additional-prefix: 'S-'}}\n"
                                 "  gone: {type: http, url: https://gone.example}\n");
    // The provider has an hk-01 as well. Its prefix turns that into S-hk-01, which keeps it from
    // colliding with the local proxy of the same name.
    test::TempDir::writeFile(data + "/work/proxies/" + providerCacheFileName(url),
                             "proxies:\n  - {name: hk-01, server: \"name with&odd=chars.example\"}\n"
                             "  - {name: v6, server: \"2001:db8::1\"}\n");
    test::LogCapture log;
    refresh();

    // Five proxies give four rows, as the shared server is stored once. A literal is its own
    // resolved address.
    EXPECT_THAT(
        column("SELECT server || ' ' || IFNULL(resolvedIP, 'NULL') FROM server_locations ORDER BY server"),
        ElementsAre("198.51.100.7 198.51.100.7", "2001:db8::1 2001:db8::1", "hk.example.com 203.0.113.10",
                    "name with&odd=chars.example 203.0.113.11"));
    // In SQL, joining text with NULL gives NULL, so the "[]" proves that remoteIP is an empty
    // string. The S- names come first because uppercase sorts before lowercase here.
    EXPECT_THAT(
        column("SELECT name || ' ' || server || ' [' || remoteIP || ']' FROM proxy_locations ORDER BY name"),
        ElementsAre("S-hk-01 name with&odd=chars.example []", "S-v6 2001:db8::1 []",
                    "hk-01 hk.example.com []", "hk-02 hk.example.com []", "lit 198.51.100.7 []"));
    // One query per name: the shared server once, the literals never.
    EXPECT_EQ(dnsQueries(), 2);
    EXPECT_TRUE(log.contains("<INFO> [ProxyLocation] Refreshing server locations for 4 servers"));
    EXPECT_TRUE(log.contains("<DEBUG> [ProxyLocation] Parsed 3 local proxies from config.yaml"));
    EXPECT_TRUE(log.contains("<DEBUG> [ProxyLocation] Parsed 2 proxies from provider 'sub'"));
    // A provider without a cache file is noted and passed over; the others are still stored.
    EXPECT_TRUE(log.contains("<DEBUG> [ProxyLocation] Cache file not found for provider 'gone': " +
                             providerCacheFileName("https://gone.example")));
    // 3 local and 2 from the provider: this total counts proxies, while the 4 in the first message
    // counts distinct servers.
    EXPECT_TRUE(log.contains("<DEBUG> [ProxyLocation] Parsed 5 proxies total"));
    EXPECT_TRUE(log.contains("<INFO> [ProxyLocation] Server locations refresh completed"));
}

TEST_F(LocationRefreshTest, LocatedServersAreLeftAloneAndOthersResolvedAgain) {
    test::TempDir::writeFile(data + "/work/config.yaml", "dns: {enable: true}\n"
                                                         "proxies:\n"
                                                         "  - {name: a, server: hk.example.com}\n"
                                                         "  - {name: b, server: unknown.invalid}\n"
                                                         "  - {name: c, server: half.example}\n");
    // A server counts as located only with both coordinates. hk.example.com has them and is left
    // alone even though its address is empty; half.example has an address but no longitude, so it
    // is resolved again and its latitude of 1 is cleared. unknown.invalid has no row yet.
    peek().exec("INSERT INTO server_locations (server, resolvedIP, latitude, longitude, updatedAt) VALUES "
                "('hk.example.com', '', 1, 2, 5), ('half.example', '203.0.113.1', 1, NULL, 5)");
    // The row is stored without a server, so the check below can show that the refresh adds it.
    peek().exec("INSERT INTO proxy_locations (name, remoteIP, latitude, longitude, country, city, updatedAt) "
                "VALUES ('a', '203.0.113.99', 3, 4, 'HK', 'Central', 6)");
    refresh();
    // fakecore answers names outside its hosts list with an address of its own.
    EXPECT_THAT(
        column(
            "SELECT server || ' ' || IFNULL(resolvedIP IS NOT NULL AND resolvedIP != '', 'NULL') || ' ' || "
            "IFNULL(latitude, 'NULL') FROM server_locations ORDER BY server"),
        ElementsAre("half.example 1 NULL", "hk.example.com 0 1.0", "unknown.invalid 0 NULL"));
    // Only the server is filled in. The address, the place and even updatedAt keep their values,
    // so a refresh does not overwrite what is known about a proxy.
    EXPECT_THAT(
        column("SELECT name || ' ' || remoteIP || ' ' || latitude || ' ' || country || ' ' || updatedAt || "
               "' ' || server FROM proxy_locations WHERE name = 'a'"),
        ElementsAre("a 203.0.113.99 3.0 HK 6 hk.example.com"));
    // One query each for half.example and unknown.invalid, none for the located server.
    EXPECT_EQ(dnsQueries(), 2);
}

TEST_F(LocationRefreshTest, AServerAnsweredTodayWithoutAPlaceKeepsItsAnswer) {
    test::TempDir::writeFile(data + "/work/config.yaml", "dns: {enable: true}\n"
                                                         "proxies:\n"
                                                         "  - {name: a, server: today.example}\n"
                                                         "  - {name: b, server: yesterday.example}\n");
    // The two rows sit on either side of the boundary: the first second of the local day counts as
    // today, the second before it as yesterday. Neither row has coordinates, so only the day can
    // set them apart.
    const std::int64_t today = startOfLocalDay(unixSeconds());
    SQLite::Statement insert(peek(), "INSERT INTO server_locations (server, resolvedIP, country, updatedAt) "
                                     "VALUES (?, '203.0.113.1', ?, ?)");
    for (const auto& [server, country, at] :
         {std::tuple{"today.example", "FR", today}, std::tuple{"yesterday.example", "DE", today - 1}}) {
        insert.bind(1, server);
        insert.bind(2, country);
        insert.bind(3, static_cast<int64_t>(at));
        insert.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // second row depends on this.
        insert.reset();
    }
    refresh();
    // Resolving a server again clears its old place, which is why DE is gone while FR stays.
    EXPECT_THAT(
        column("SELECT server || ' ' || IFNULL(country, 'NULL') FROM server_locations ORDER BY server"),
        ElementsAre("today.example FR", "yesterday.example NULL"));
    EXPECT_EQ(dnsQueries(), 1) << "only yesterday's answer is looked up again";
}

// The queries run on the client's worker in pieces; each answer lands at its own host whatever
// the pieces, and a query that fails is logged and leaves its host without an address.
TEST_F(LocationRefreshTest, ResolverAnswersEachHostInOrder) {
    std::vector<QString> hosts;
    // Two hosts with different addresses alternate, so an answer that lands one place off shows up
    // as the wrong address.
    for (int i = 0; i < 300; ++i)
        hosts.push_back(i % 2 ? QStringLiteral("hk.example.com")
                              : QStringLiteral("name with&odd=chars.example"));
    const std::vector<std::optional<QString>> answers = runTask(coreDnsResolver(*client)(hosts));
    ASSERT_EQ(answers.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i)
        EXPECT_EQ(answers[i], i % 2 ? QStringLiteral("203.0.113.10") : QStringLiteral("203.0.113.11")) << i;
    // The resolver sends one query per element, even for repeated hosts. Asking once per name is
    // up to the refresh.
    EXPECT_EQ(dnsQueries(), 300);

    // No core listens on this socket, so each query fails, and a failure is an empty answer rather
    // than an exception.
    const api::ClashAPIClient gone(api::trayClientSettings(dir.filePath("no-core.sock"), QString()));
    test::LogCapture log;
    EXPECT_THAT(runTask(coreDnsResolver(gone)({"a.example", "b.example"})),
                ElementsAre(std::nullopt, std::nullopt));
    EXPECT_EQ(log.matching("GET /dns/query failed").size(), 2);
}

// With DNS off in the configuration the core refuses every query: none is sent (a failure and a
// warning for each of a thousand servers at every start, before), one line says why, and the
// servers are saved without an address, as after a failed look-up. Addresses written as such
// need no query and keep theirs.
TEST_F(LocationRefreshTest, WithDnsOffNoServerIsLookedUp) {
    // A missing section and an explicit false both count as off.
    for (const char* dns : {"", "dns: {enable: false, nameserver: [223.5.5.5]}\n"}) {
        SCOPED_TRACE(dns);
        // Rows left by the first pass would otherwise let the second one succeed without storing
        // anything.
        peek().exec("DELETE FROM server_locations");
        test::TempDir::writeFile(data + "/work/config.yaml", QByteArray(dns) +
                                                                 "proxies:\n"
                                                                 "  - {name: a, server: hk.example.com}\n"
                                                                 "  - {name: b, server: other.example}\n"
                                                                 "  - {name: c, server: 198.51.100.7}\n");
        // The count runs on across both passes, so only its difference tells whether this refresh
        // sent a query.
        const int queriesBefore = dnsQueries();
        test::LogCapture log;
        refresh();
        EXPECT_EQ(dnsQueries(), queriesBefore);
        // The 2 are the names that would have needed a query; the literal is not among them.
        // ElementsAre also makes sure that this is the one line about DNS, however many servers
        // there are.
        EXPECT_THAT(log.matching("DNS"),
                    ElementsAre("<DEBUG> [ProxyLocation] 2 server names not resolved: DNS is off in the "
                                "running configuration"));
        // The fakecore still has DNS on and knows hk.example.com, so its NULL shows that the
        // configuration file alone held the query back.
        EXPECT_THAT(
            column("SELECT server || ' ' || IFNULL(resolvedIP, 'NULL') FROM server_locations ORDER BY "
                   "server"),
            ElementsAre("198.51.100.7 198.51.100.7", "hk.example.com NULL", "other.example NULL"));
        EXPECT_TRUE(log.contains("<INFO> [ProxyLocation] Server locations refresh completed"));
    }
}

// SetUp makes the folders but no config.yaml, and this test adds none.
TEST_F(LocationRefreshTest, NoConfigurationWritesAndLogsNothing) {
    test::LogCapture log;
    refresh();
    // Counts can't be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(
        scalar("SELECT COUNT(*) FROM server_locations") + scalar("SELECT COUNT(*) FROM proxy_locations"), 0);
    // Not even the messages for the start and the end of a refresh appear.
    EXPECT_TRUE(log.matching("ProxyLocation").isEmpty());
    EXPECT_EQ(dnsQueries(), 0);
}

} // namespace
