// The operations' reading of replies, against canned replies of a stand-in socket server.
#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/SampleReplies.h"
#include "common/coreapi/ThreadParsers.h"
#include "common/i18n/Localization.h"
#include "common/json/JsonDecodeError.h"
#include "common/log/ReportSink.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/ReplyReading.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using tarnwick::test::CoreStandIn;
using tarnwick::test::errorJson;
using tarnwick::test::noContent;
using tarnwick::test::okJson;
using tarnwick::test::runTask;
using namespace std::chrono_literals;

namespace {

// Members are built in the order they are declared: the directory gives the path, the server binds
// to it, and the client is made last for the same path. Destruction runs the other way, so the
// socket's directory outlives both ends. GoogleTest makes a new fixture for each test, so routes
// and request counts never carry over from one test to the next.
class DashboardOperationsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    QString socketPath = dir.filePath("core.sock");
    CoreStandIn server{socketPath};
    // Initialising this member is what calls listen(), so it must stay below the server and above
    // the client.
    const bool listening = server.listen();
    api::ClashAPIClient client{clientSettings(socketPath)};
};

// The count of 1200 is what the rule tests look for. The date has four fraction digits and an
// offset, and it has to parse: a provider reply with an unreadable date leaves the rule sizes as
// they came.
const QByteArray kRuleProviders =
    R"({"providers":{"ads":{"behavior":"Domain","format":"TextRule","name":"ads","ruleCount":1200,"type":"Rule",
        "vehicleType":"HTTP","updatedAt":"2025-02-21T13:07:01.5203+08:00"}}})";

// A decoder for the buffer tests that only reads its argument. It keeps no copy of the body, so
// any sharing seen there comes from the test itself.
qsizetype bodySize(const QByteArray& body) {
    return body.size();
}

// Keeps the order of the list, because the tests compare order as well as content.
QStringList namesOf(const auto& list) {
    QStringList out;
    for (const auto& item : list)
        out.append(item.name);
    return out;
}

} // namespace

TEST_F(DashboardOperationsTest, RuleSetRulesTakeTheirProvidersCount) {
    // The five rules each test one condition. Both spellings, RuleSet and RULE-SET, take the count
    // of the provider named by their payload, the second even though it came without a size.
    // DomainSuffix has the same payload but is no rule set, so it keeps -1. The payload "other"
    // has no provider and keeps -1 too, and Match, which came without a size, stays without one.
    server.route("GET", "/rules",
                 okJson(R"({"rules":[{"type":"RuleSet","payload":"ads","proxy":"REJECT","size":-1},
        {"type":"RULE-SET","payload":"ads","proxy":"REJECT"},{"type":"DomainSuffix","payload":"ads","proxy":"DIRECT","size":-1},
        {"type":"RuleSet","payload":"other","proxy":"DIRECT","size":-1},{"type":"Match","proxy":"DIRECT"}]})"));
    server.route("GET", "/providers/rules", okJson(kRuleProviders));
    const QList<RuleInfo> rules = runTask(getRules(client), 15s);
    ASSERT_EQ(rules.size(), 5);
    EXPECT_EQ(rules[0].size, 1200);
    EXPECT_EQ(rules[1].size, 1200);
    EXPECT_EQ(rules[2].size, -1);
    EXPECT_EQ(rules[3].size, -1);
    EXPECT_EQ(rules[4].size, std::nullopt);
}

TEST_F(DashboardOperationsTest, RulesStandWithoutTheirProvidersButNotWithoutThemselves) {
    server.route("GET", "/rules", okJson(R"({"rules":[{"type":"RuleSet","payload":"ads","size":-1}]})"));
    // A provider date that matches neither form: the sizes stay as they came.
    server.route("GET", "/providers/rules",
                 okJson(R"({"providers":{"ads":{"name":"ads","ruleCount":1,"behavior":"Domain","type":"Rule",
                     "vehicleType":"HTTP","updatedAt":"2024-05-01"}}})"));
    // The provider reply fails to decode, yet the call returns the rule with its own -1 instead of
    // throwing.
    EXPECT_EQ(runTask(getRules(client), 15s).first().size, -1);

    // A second server on its own socket, so that the request count at the end covers the failing
    // call alone.
    CoreStandIn other(dir.filePath("other.sock"));

    ASSERT_TRUE(other.listen());
    other.route("GET", "/rules", errorJson(500, "boom"));
    other.route("GET", "/providers/rules", okJson(kRuleProviders));
    api::ClashAPIClient otherClient(clientSettings(dir.filePath("other.sock")));
    // Now the rules request itself fails, and that error must reach the caller with its status. An
    // exception of another type is not caught here and fails the test as well.
    try {
        runTask(getRules(otherClient), 15s);
        ADD_FAILURE() << "no error";
    } catch (const api::ClashAPIError& error) {
        EXPECT_EQ(error.statusCode(), 500);
    }
    EXPECT_EQ(other.count("GET", "/providers/rules"), 1); // the second request still ran to its end
}

TEST_F(DashboardOperationsTest, ProvidersAndLocalProxiesInNameOrder) {
    // Only the exact text "HTTP" passes the filter: File, Compatible and the lower-case "http" of
    // "d" are left out. "A" comes before "b" in the result although the reply lists them the other
    // way round.
    server.route("GET", "/providers/proxies", okJson(R"({"providers":{
        "b":{"name":"b","type":"Proxy","vehicleType":"HTTP","proxies":[]},
        "A":{"name":"A","type":"Proxy","vehicleType":"HTTP","proxies":[]},
        "c":{"name":"c","type":"Proxy","vehicleType":"File","proxies":[]},
        "d":{"name":"d","type":"Proxy","vehicleType":"http","proxies":[]},
        "default":{"name":"default","type":"Proxy","vehicleType":"Compatible","proxies":[],"updatedAt":"0001-01-01T00:00:00Z"}}})"));
    EXPECT_EQ(namesOf(httpProviders(runTask(client.getProxyProviders(), 15s))), (QStringList{"A", "b"}));

    // Left out are the node with a provider name, the groups GLOBAL and Smart, and the built-in
    // DIRECT. An empty provider name, as on Zeta, still counts as local, and so does "smart",
    // whose lower-case type comes without an "all" list. Upper case sorts before lower case, so
    // Zeta precedes alpha. Compared by its raw characters, the accented name would start with a
    // plain e and land between alpha and smart; composed, it follows smart and stands just before
    // the longer name that begins with the same character.
    server.route("GET", "/proxies", okJson(R"({"proxies":{
        "alpha":{"name":"alpha","type":"Vmess"},"Zeta":{"name":"Zeta","type":"Shadowsocks","provider-name":""},
        "Smart":{"name":"Smart","type":"Smart","all":[]},"smart":{"name":"smart","type":"smart"},
        "fromSub":{"name":"fromSub","type":"Vmess","provider-name":"sub1"},
        "GLOBAL":{"name":"GLOBAL","type":"Selector","all":[]},"DIRECT":{"name":"DIRECT","type":"Direct"},
        "e\u0301":{"name":"e\u0301","type":"Http"},"\u00e9a":{"name":"\u00e9a","type":"Http"}}})"));
    // "é" written as e and a combining accent sorts as the one character U+00E9.
    EXPECT_EQ(
        namesOf(runTask(getLocalProxies(client), 15s)),
        (QStringList{"Zeta", "alpha", "smart", QString::fromUtf8("e\u0301"), QString::fromUtf8("\u00e9a")}));

    server.route("GET", "/providers/rules", okJson(kRuleProviders));
    EXPECT_EQ(namesOf(runTask(getRuleProviders(client), 15s)), QStringList{"ads"});
}

TEST_F(DashboardOperationsTest, MemoryFromTheFirstUsefulSample) {
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<MemoryInfo> memory;
    };
    // A zero first sample is passed over when a second one follows, so the first case yields
    // 1048576. A single zero line is still an answer, {0, 0}, but two zero lines give none. A
    // value of the wrong type reads as 0 without spoiling its neighbour: "12" gives 0 while
    // oslimit stays 4096. Text that is no sample gives no value and no exception.
    const QList<Case> cases = {
        {"zero then a sample", "{\"inuse\":0,\"oslimit\":0}\n{\"inuse\":1048576,\"oslimit\":0}\n",
         MemoryInfo{1048576, 0}},
        {"one zero line", "{\"inuse\":0,\"oslimit\":0}\n", MemoryInfo{0, 0}},
        {"two zero lines", "{\"inuse\":0,\"oslimit\":0}\n{\"inuse\":0,\"oslimit\":0}\n", std::nullopt},
        {"a text value", "{\"inuse\":\"12\",\"oslimit\":4096}\n", MemoryInfo{0, 4096}},
        {"empty", "", std::nullopt},
        {"plain text", "hello", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(api::readMemoryLeniently(c.body), c.memory);
    }
    // The same rule through the whole client: the first sample of the chunked reply is zero, so
    // the 7 of the second one is returned.
    server.route("GET", "/memory",
                 test::chunkedJson("{\"inuse\":0,\"oslimit\":0}\n{\"inuse\":7,\"oslimit\":0}\n"));
    EXPECT_EQ(runTask(client.getMemory(), 15s), (MemoryInfo{7, 0}));
}

TEST_F(DashboardOperationsTest, ProviderNamesAreOneSegment) {
    // The name has to be percent-encoded into one path segment: a space becomes %20 and CR LF
    // becomes %0D%0A, while the colon stays. Sent raw, the line break would end the request line
    // and the rest of the name would be read as a header.
    server.route("PUT", "/providers/rules/geo%20site%0D%0AX:%20y", noContent());
    runTask(updateRuleProvider(client, "geo site\r\nX: y"), 15s);
    // Counts the request under its encoded target, which shows that it was sent exactly once and
    // in that form.
    EXPECT_EQ(server.count("PUT", "/providers/rules/geo%20site%0D%0AX:%20y"), 1);
}

// Fifty thousand connections as the core writes them, chunked as it sends them, fit the limit.
TEST_F(DashboardOperationsTest, FiftyThousandConnectionsFitTheReplyLimit) {
    constexpr int kCount = 50000;
    QByteArray body = R"({"downloadTotal":123456789,"uploadTotal":2345678,"connections":[)";
    // Room for the whole body at once, so that appending 50,000 items does not keep moving tens of
    // megabytes.
    body.reserve(40 * 1024 * 1024);
    for (int i = 0; i < kCount; ++i) {
        if (i > 0)
            body += ',';
        // The first arg() fills both places marked %1 with the index, padded to twelve digits, and
        // the second fills the source port. For the last item, 49999, that gives 000000049999 and
        // port 59999, so the ports stay within the 16-bit range.
        body +=
            QStringLiteral(
                R"({"id":"5f0c2a9e-3b1d-4c55-9a7e-%1","metadata":{"network":"tcp","type":"HTTPS",)"
                R"("sourceIP":"127.0.0.1","destinationIP":"","sourceGeoIP":null,"destinationGeoIP":null,)"
                R"("sourceIPASN":"","destinationIPASN":"","sourcePort":"%2","destinationPort":"443",)"
                R"("inboundIP":"127.0.0.1","inboundPort":"7890","inboundName":"DEFAULT-MIXED","inboundUser":"",)"
                R"("host":"host-%1.example.com","dnsMode":"normal","uid":0,"process":"","processPath":"",)"
                R"("specialProxy":"","specialRules":"","remoteDestination":"203.0.113.5","dscp":0,"sniffHost":""},)"
                R"("upload":1024,"download":20480,"start":"2025-02-21T13:06:54.123456789+08:00",)"
                R"("chains":["hk-01","Auto","Proxy"],"rule":"DomainSuffix","rulePayload":"example.com"})")
                .arg(i, 12, 10, QChar(u'0'))
                .arg(10000 + i)
                .toUtf8();
    }
    body += R"(],"memory":0})";
    // Guards the test's own premise: if the template were shortened, a small body would fit easily
    // and prove nothing about the limit.
    ASSERT_GT(body.size(), 32 * 1024 * 1024) << "about as large as the core's own reply";
    server.route("GET", "/connections", test::chunkedJson(body));
    const api::ConnectionsResponse reply = runTask(client.getConnections(), 120s);
    ASSERT_TRUE(reply.connections);
    ASSERT_EQ(reply.connections->size(), kCount);
    // The last host, host-000000049999.example.com, shows that the body was read through to its
    // end and in order.
    EXPECT_EQ(reply.connections->last().metadata->host,
              QString("host-%1.example.com").arg(kCount - 1, 12, 10, QChar(u'0')));
}

// The list of 50,000 connections (35 MB) is polled every second: the worker keeps the buffer it
// was received into and the parser's buffers for the next poll, though both are beyond what the
// tray's threads keep.
TEST_F(DashboardOperationsTest, TheWorkerKeepsTheMemoryOfALargeListBetweenPolls) {
    QByteArray large = R"({"connections":[)";
    const QByteArray item = R"({"id":"5f0c2a9e-3b1d-4c55-9a7e-000000000000","upload":1024,"download":20480,)"
                            R"("chains":["hk-01","Auto","Proxy"],"rule":"DomainSuffix"})";
    large.reserve(36 * 1024 * 1024);
    // Each pass adds an item and a comma until 35 MiB is reached. The closing item is added
    // without a comma to keep the JSON valid. The overshoot is under two items, so the 36 MiB
    // reserved above are enough.
    while (large.size() < 35 * 1024 * 1024)
        large += item + ',';
    large += item + "]}";
    // Both limits must be exceeded, or the buffers would be kept under the ordinary rule and the
    // test would pass without showing anything.
    ASSERT_GT(large.size(), api::kKeepReplyBufferUpTo);
    ASSERT_GT(large.size(), api::kKeepParserBuffersUpTo);

    server.route("GET", "/connections", test::okJson(large));
    qsizetype parsedSize = 0;
    // The callback gets the raw body and parses it with the thread's shared parser, which makes
    // that parser grow to the size of the list. The parsed element points into the parser, so the
    // lease has to live as long as the element is used.
    runTask(client.readConnections([&](const QByteArray& body) {
        const api::PaddedJson padded(body);
        const api::DomParserLease lease(body.size());
        simdjson::dom::element whole;
        // get() returns an error code that is zero on success, so the size is recorded only for a
        // body that parsed.
        if (!lease.parser().parse(padded.view()).get(whole))
            parsedSize = body.size();
    }),
            120s);
    // Shows that the callback ran and the parse succeeded; otherwise the capacities measured below
    // would say nothing about a large list.
    ASSERT_EQ(parsedSize, large.size());

    // The next poll finds both: its small body is copied out of the kept buffer, which the worker
    // holds again while the body is read.
    server.route("GET", "/connections", test::okJson(R"({"connections":[]})"));
    qsizetype keptRoom = 0;
    size_t keptParser = 0;
    // Measured inside the callback because the kept buffers belong to the thread that runs it; the
    // test's own thread would report its own.
    runTask(client.readConnections([&](const QByteArray&) {
        QByteArray kept = api::takeReplyBuffer();
        keptRoom = kept.capacity();
        // Taking the buffer removes it from the thread, so it is handed back after the
        // measurement.
        api::keepReplyBuffer(std::move(kept));
        keptParser = api::DomParserLease::sharedCapacity();
    }),
            120s);
    // The second body is only a few bytes long, so a capacity of this size can only come from the
    // first poll.
    EXPECT_GE(keptRoom, large.size());
    EXPECT_GE(keptParser, size_t(large.size()));
}

// A list polled every second is received into the buffer of the poll before: the decode leaves
// the body's buffer to its thread, unless someone still holds the body.
TEST(DashboardReplyBuffer, ADecodedBodyLeavesItsBufferToTheThreadUnlessStillShared) {
    // Used for its state alone: no request is sent, so the socket path need not exist.
    const api::ClashAPIClient client(clientSettings(QStringLiteral("/nowhere.sock")));
    (void)api::takeReplyBuffer();
    // Whatever this thread kept from earlier work has just been taken away, so a buffer found
    // after the decode must be the one of this body.
    QByteArray body(200000, 'x');
    const qsizetype room = body.capacity();
    EXPECT_EQ(api::detail::decodeAndKeepBuffer(client.state().get(), body, &bodySize), 200000);
    QByteArray next = api::takeReplyBuffer();
    // The buffer comes back with its full room but without content, ready to receive the next
    // reply.
    EXPECT_GE(next.capacity(), room);
    EXPECT_TRUE(next.isEmpty());

    QByteArray shared(200000, 'y');
    // Copying a QByteArray shares its data, so the body now has two owners. Its buffer must not be
    // kept for reuse, because the next reply would then overwrite what the holder still reads.
    const QByteArray holder = shared;
    EXPECT_EQ(api::detail::decodeAndKeepBuffer(client.state().get(), shared, &bodySize), 200000);
    // A capacity of 0 means that nothing was kept. This relies on the take in the first half,
    // which already removed the earlier buffer.
    EXPECT_EQ(api::takeReplyBuffer().capacity(), 0);
    EXPECT_EQ(holder, QByteArray(200000, 'y'));
}

TEST(DashboardRequestLog, AFailedRequestIsLoggedInEnglishWhateverTheInterfacesLanguage) {
    std::vector<std::string> lines;
    // The sink writes to the local vector by reference, so it has to be taken out again before the
    // test returns.
    log::installReportSink([&lines](log::Level, std::string_view category, std::string_view message) {
        if (category == "API")
            lines.emplace_back(message);
    });
    // A language whose texts are not ASCII, so that a translated message in the log can be told
    // from an English one.
    i18n::setLanguage(QStringLiteral("zh-Hans"));
    test::TempDir dir;
    api::ClashAPIClient client(clientSettings(dir.filePath("nobody-listens.sock")));
    // Nothing listens on this path, so the request fails and is logged. The exception is expected
    // and only its log line matters.
    EXPECT_ANY_THROW(runTask(client.getMemory(), 15s));
    // The language and the sink are global to the process, so both are put back before the first
    // assertion that could end the test early.
    i18n::setLanguage(QStringLiteral("en"));
    log::installReportSink({});
    // Without this check an empty log would pass, since the loop below would have nothing to look
    // at.
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // Every byte of a non-ASCII character in UTF-8 has its high bit set, so one translated
        // character is enough to fail the line.
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; })) << line;
        EXPECT_NE(line.find("GET /memory failed"), std::string::npos) << line;
    }
}
