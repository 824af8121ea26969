/*
 * Runs the real probes against local fakes: HTTP servers in the test's own process, a shell script
 * in place of ping, a fake core and a scripted Unix socket. The look-ups are coroutines that
 * runTask() drives to their result, while the DNS probe is called as a blocking function. A direct
 * look-up asks /ip first and then, when the address is public but its country or city is missing,
 * the per-address service, so the tests check the requests made along with the result. A probe
 * that fails gives an empty optional.
 */
#include "dashboard/overview/NetworkProbes.h"

#include "tests/dashboard/overview/LookupServer.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard::overview;
using tarnwick::test::LookupServer;
using tarnwick::test::runTask;

namespace {

using namespace std::chrono_literals;

// Look-ups, probes and the per-address service share one server and are told apart by path: the
// last sits under /stats. The core's socket does not exist.
NetworkProbeSettings localSettings(const LookupServer& server) {
    NetworkProbeSettings settings;
    settings.ipLookupBase = QUrl(server.base());
    settings.geoipBase = QUrl(server.base());
    settings.connectivityBase = QUrl(server.base());
    settings.addressLookupBase = QUrl(server.base() + "/stats");
    // Far beyond what an answer takes on a loaded machine; the silent-server test sets its own.
    settings.lookupTimeout = 10s;
    settings.probeTimeout = 10s;
    settings.coreSocketPath = QStringLiteral("/nonexistent/tarnwick.sock");
    return settings;
}

TEST(AddressLookups, DirectAnswerIsReadAndBadGeoipAnswerIsNone) {
    LookupServer server;
    server.answer("/ip", {200, R"({"data":{"ip":"203.0.113.7","countryCode":"JP","city":"Tokyo"}})"});
    server.answer("/geoip", {200, "<html>not json</html>"});
    SystemNetworkProbes probes(localSettings(server), {});
    EXPECT_EQ(runTask(probes.fetchLocalIP()), (PublicAddress{"203.0.113.7", "JP", "Tokyo"}));
    EXPECT_EQ(runTask(probes.fetchProxyIP()), std::nullopt);
}

// Every form of direct answer gives the address; what it lacks comes from the per-address service,
// which is never asked about a private address.
TEST(AddressLookups, EachAnswerFormGivesTheAddressAndTheServiceFillsInTheRest) {
    // Country and city differ from those in the direct answers below, so an expected value shows
    // its source: JP with Shanghai is the direct country completed by the service's city.
    const QByteArray located = R"({"ip":"9.9.9.7","country_code":"CN","city":"Shanghai","latitude":31.2})";
    struct Case {
        const char* form;
        QByteArray direct;
        std::optional<PublicAddress> expected;
        // The complete list in order; one request too many fails the case just as a missing one
        // does.
        QList<QString> requests;
    };
    const Case cases[] = {
        {"specified object, complete",
         R"({"data":{"ip":"9.9.9.7","countryCode":"JP","city":"Tokyo"}})",
         PublicAddress{"9.9.9.7", "JP", "Tokyo"},
         {"GET /ip"}},
        {"specified object without a city",
         R"({"data":{"ip":"9.9.9.7","countryCode":"JP"}})",
         PublicAddress{"9.9.9.7", "JP", "Shanghai"},
         {"GET /ip", "GET /stats/geoip/9.9.9.7"}},
        {"plain address",
         "9.9.9.7\n",
         PublicAddress{"9.9.9.7", "CN", "Shanghai"},
         {"GET /ip", "GET /stats/geoip/9.9.9.7"}},
        {"object with \"ip\" only",
         R"({"ip":"9.9.9.7"})",
         PublicAddress{"9.9.9.7", "CN", "Shanghai"},
         {"GET /ip", "GET /stats/geoip/9.9.9.7"}},
        {"garbage", "<html><body>503</body></html>", std::nullopt, {"GET /ip"}},
        {"private address, never sent", "192.168.1.20", PublicAddress{"192.168.1.20", "", ""}, {"GET /ip"}},
        {"carrier-grade NAT object, never sent",
         R"({"ip":"100.64.0.9"})",
         PublicAddress{"100.64.0.9", "", ""},
         {"GET /ip"}},
    };
    for (const Case& c : cases) {
        LookupServer server;
        server.answer("/ip", {200, c.direct});
        server.answer("/stats/geoip/9.9.9.7", {200, located});
        SystemNetworkProbes probes(localSettings(server), {});
        EXPECT_EQ(runTask(probes.fetchLocalIP()), c.expected) << c.form;
        EXPECT_EQ(server.requests(), c.requests) << c.form;
    }
}

TEST(AddressLookups, AFailedOrUselessCompletionKeepsTheBareAddress) {
    // Two ways for a completion to be of no use: text that is not JSON, and JSON whose city is a
    // number.
    for (const QByteArray& answer : {QByteArray("not json"), QByteArray(R"({"city":7})")}) {
        LookupServer server;
        server.answer("/ip", {200, "2606:4700::7"});
        // The server matches the path as it was sent, so the colons of the IPv6 address stand here
        // in percent-encoded form.
        server.answer("/stats/geoip/2606%3A4700%3A%3A7", {200, answer});
        SystemNetworkProbes probes(localSettings(server), {});
        EXPECT_EQ(runTask(probes.fetchLocalIP()), (PublicAddress{"2606:4700::7", "", ""})) << answer.data();
        EXPECT_EQ(server.requests().size(), 2);
    }
}

// What the direct look-up answers is sent on to the per-address service only when it is a public
// address in a standard text form: a status code or any other bare number, the short, octal and
// hexadecimal forms are no address at all; reserved, documentation, multicast, broadcast,
// loopback and local addresses are shown but never sent, in any spelling.
TEST(AddressLookups, NoAnswerThatIsNotAPublicAddressIsSent) {
    struct Case {
        QByteArray direct;
        // None when the answer is refused as an address; otherwise the text shown, which may
        // differ in spelling from the answer.
        std::optional<QString> shown;
    };
    const Case cases[] = {
        {"404", std::nullopt},
        {"16843009", std::nullopt},
        {"16843009\n", std::nullopt},
        {R"({"ip":"16843009"})", std::nullopt},
        {R"({"data":{"ip":"404","countryCode":""}})", std::nullopt},
        {"0", std::nullopt},
        {"1.1", std::nullopt},
        {"127.1", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"0x01010101", std::nullopt},
        {"017700000001", std::nullopt},
        {"010.8.8.8", std::nullopt},
        {"8.8.8.8.", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"240.1.2.3", "240.1.2.3"},
        {"255.255.255.255", "255.255.255.255"},
        {"224.0.0.251", "224.0.0.251"},
        {"239.255.255.250", "239.255.255.250"},
        {"192.0.2.10", "192.0.2.10"},
        {"198.51.100.10", "198.51.100.10"},
        {R"({"ip":"203.0.113.10"})", "203.0.113.10"},
        {"0.1.2.3", "0.1.2.3"},
        {"127.0.0.1", "127.0.0.1"},
        {"169.254.9.9", "169.254.9.9"},
        {"100.100.1.1", "100.100.1.1"},
        {"198.18.0.5", "198.18.0.5"},
        {"::1", "::1"},
        {"::", "::"},
        {"FD12::1", "fd12::1"},
        {"fe80::1", "fe80::1"},
        {"ff02::fb", "ff02::fb"},
        {"2001:DB8::10", "2001:db8::10"},
        {"::ffff:240.1.2.3", "::ffff:240.1.2.3"},
        {"::ffff:10.1.1.1", "::ffff:10.1.1.1"},
        {"::ffff:7f00:1", "::ffff:127.0.0.1"},
    };
    for (const Case& c : cases) {
        LookupServer server;
        server.answer("/ip", {200, c.direct});
        SystemNetworkProbes probes(localSettings(server), {});
        const std::optional<PublicAddress> got = runTask(probes.fetchLocalIP());
        EXPECT_EQ(got ? std::optional<QString>(got->ip) : std::nullopt, c.shown) << c.direct.data();
        // No completion is registered on the server, as a request for one would already be
        // recorded here and fail the case.
        EXPECT_EQ(server.requests(), QList<QString>{"GET /ip"}) << c.direct.data();
    }
}

TEST(AddressLookups, ASilentServerEndsAtTheTimeOutAndNotBefore) {
    // A coarse timer may fire a little early: a few time-outs, each timed. Long enough that the
    // request has reached the server well before it, even on a loaded machine.
    LookupServer server;
    server.setSilent(true);
    NetworkProbeSettings settings = localSettings(server);
    settings.lookupTimeout = 1s;
    SystemNetworkProbes probes(settings, {});
    for (int round = 1; round <= 3; ++round) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(runTask(probes.fetchLocalIP(), 20s), std::nullopt);
        ASSERT_GE(std::chrono::steady_clock::now() - started, settings.lookupTimeout) << "round " << round;
    }
    // Each was asked, and met silence.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 3; }, 10000));
}

TEST(AddressLookups, AnOversizedBodyIsNone) {
    LookupServer server;
    // The JSON is whole and holds a valid address. The padding alone fills the limit and the text
    // around it goes over, so size is the reason for none.
    QByteArray big = R"({"data":{"ip":"203.0.113.7","pad":")" + QByteArray(kLookupBodyLimit, 'x') + "\"}}";
    server.answer("/ip", {200, big});
    SystemNetworkProbes probes(localSettings(server), {});
    EXPECT_EQ(runTask(probes.fetchLocalIP()), std::nullopt);
}

TEST(AddressLookups, TheGeoipLookupGoesThroughTheCoresMixedPort) {
    // Just the proxy has the canned /geoip reply. A proxy is sent the full URL as its target,
    // which the last checks use to prove that the request took this way and did not reach the
    // target directly.
    LookupServer target;
    LookupServer proxy;
    proxy.answer("/geoip", {200, R"({"ip":"198.51.100.2","country_code":"US","city":"San Jose"})"});
    const quint16 port = proxy.port();
    SystemNetworkProbes probes(localSettings(target),
                               [port]() -> QCoro::Task<std::optional<quint16>> { co_return port; });
    EXPECT_EQ(runTask(probes.fetchProxyIP()), (PublicAddress{"198.51.100.2", "US", "San Jose"}));
    ASSERT_EQ(proxy.requests().size(), 1);
    EXPECT_EQ(proxy.requests()[0], "GET " + target.base() + "/geoip");
    EXPECT_TRUE(target.requests().isEmpty());
}

TEST(AddressLookups, OnlyWebAddressesAreAsked) {
    // These settings are files in the user's own configuration directory, not in a temporary one,
    // hence the clearing at the end. EXPECT checks do not stop the test when they fail, so the
    // clearing is still reached.
    QSettings preferences(QSettings::IniFormat, QSettings::UserScope, "tarnwick-test", "probes");
    preferences.setValue("networkMonitor.ipLookupURL", "file:///etc/passwd");
    // A line break in the domain would end the DNS probe's request line early, so the whole value
    // is dropped for the default.
    preferences.setValue("networkMonitor.dnsProbeDomain", "x.com\r\nEvil: 1");
    QSettings tray(QSettings::IniFormat, QSettings::UserScope, "tarnwick-test", "tray");
    tray.setValue("geoip.baseURL", "ftp://h/");
    const NetworkProbeSettings settings = NetworkProbeSettings::load(preferences, tray, "/s");
    EXPECT_EQ(settings.ipLookupBase, NetworkProbeSettings{}.ipLookupBase);
    EXPECT_EQ(settings.dnsProbeDomain, NetworkProbeSettings{}.dnsProbeDomain);
    EXPECT_EQ(settings.addressLookupBase, NetworkProbeSettings{}.addressLookupBase);
    tray.setValue("geoip.baseURL", "http://127.0.0.1:8/geo");
    // The environment variable sets the base of the proxy look-up, while the stored geoip.baseURL
    // goes to the per-address service.
    qputenv("TARNWICK_GEOIP_URL", "http://127.0.0.1:9/base");
    EXPECT_EQ(NetworkProbeSettings::load(preferences, tray, "/s").geoipBase, QUrl("http://127.0.0.1:9/base"));
    EXPECT_EQ(NetworkProbeSettings::load(preferences, tray, "/s").addressLookupBase,
              QUrl("http://127.0.0.1:8/geo"));
    qunsetenv("TARNWICK_GEOIP_URL");
    preferences.clear();
    tray.clear();
    // The slash that ends the base and the one that starts the path become one.
    EXPECT_EQ(endpoint(QUrl("http://h:1/api/"), "/ip"), QUrl("http://h:1/api/ip"));
}

TEST(InternetProbe, A204GivesAFigureAndA404None) {
    LookupServer server;
    server.answer("/generate_204", {204, {}});
    SystemNetworkProbes probes(localSettings(server), {});
    const std::optional<int> delay = runTask(probes.measureInternetDelay());
    ASSERT_TRUE(delay.has_value());
    EXPECT_GE(*delay, 0);
    // One figure takes two HEAD requests to the same path.
    EXPECT_EQ(server.requests(), (QList<QString>{"HEAD /generate_204", "HEAD /generate_204"}));

    // With nothing registered this server answers 404: a reply arrives, but not one that counts as
    // a working connection.
    LookupServer missing;
    SystemNetworkProbes other(localSettings(missing), {});
    EXPECT_EQ(runTask(other.measureInternetDelay()), std::nullopt);
}

// Replaces both things the router probe takes from the system, the route table and the ping
// program, with files in a temporary directory.
class RouterProbe : public ::testing::Test {
protected:
    void SetUp() override {
        routes = dir.filePath("route");
        test::TempDir::writeFile(
            routes, "Iface\tDestination\tGateway\tFlags\tRefCnt\tUse\tMetric\tMask\tMTU\tWindow\tIRTT\n"
                    "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n");
        record = dir.filePath("args");
    }
    // A stand-in ping that records its arguments and locale and prints `output`.
    QString fakePing(const QByteArray& output, int exitCode) {
        const QString path = dir.filePath("ping");
        // The script passes the output to printf as an argument of '%s', so a percent sign in it
        // would be printed as it stands. The output sits in single quotes and must not contain
        // one. Each run of the script overwrites the record.
        test::TempDir::writeFile(path, "#!/bin/sh\necho \"$* LC_ALL=$LC_ALL\" > '" + record.toUtf8() +
                                           "'\nprintf '%s' '" + output + "'\nexit " +
                                           QByteArray::number(exitCode) + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    NetworkProbeSettings settings(const QString& ping) {
        NetworkProbeSettings s;
        s.routeTablePath = routes;
        s.pingPath = ping;
        return s;
    }
    test::TempDir dir;
    QString routes;
    QString record;
};

TEST_F(RouterProbe, PingsTheGatewayWithAnArgumentListInTheCLocale) {
    SystemNetworkProbes probes(
        settings(fakePing(
            "3 packets transmitted, 3 received\nrtt min/avg/max/mdev = 1.100/2.500/3.000/0.200 ms\n", 0)),
        {});
    EXPECT_EQ(runTask(probes.measureRouterDelay()), 3);
    // The C locale keeps ping's summary in the English wording that the parser looks for. Its
    // average of 2.500 gives the 3 above.
    EXPECT_EQ(test::TempDir::readFile(record).trimmed(), "-n -c 3 -w 3 192.168.0.1 LC_ALL=C");
}

TEST_F(RouterProbe, NoReplyNoPingOrNoRouteGiveNone) {
    SystemNetworkProbes lost(settings(fakePing("3 packets transmitted, 0 received\n", 1)), {});
    EXPECT_EQ(runTask(lost.measureRouterDelay()), std::nullopt);
    SystemNetworkProbes noPing(settings(dir.filePath("missing-ping")), {});
    EXPECT_EQ(runTask(noPing.measureRouterDelay()), std::nullopt);
    // The first ping of this test has written the record; with it removed, a record found at the
    // end would mean that ping ran without a gateway.
    QFile::remove(record);
    test::TempDir::writeFile(routes, "Iface\tDestination\n");
    SystemNetworkProbes noRoute(settings(fakePing("1 received\n", 0)), {});
    EXPECT_EQ(runTask(noRoute.measureRouterDelay()), std::nullopt);
    EXPECT_FALSE(QFile::exists(record));
}

class DnsProbe : public ::testing::Test {
protected:
    std::unique_ptr<fakecore::FakeCoreProcess> startCore(const QByteArray& config) {
        auto core = std::make_unique<fakecore::FakeCoreProcess>(dir.path());
        fakecore::FakeCoreOptions options;
        options.configText = config;
        core->start(options);
        return core;
    }
    test::TempDir dir;
};

TEST_F(DnsProbe, AsksTheCoreWithARandomNameAndTwoHeaders) {
    auto core = startCore("mixed-port: 0\ndns: {enable: true, nameserver: [223.5.5.5]}\n");
    const std::optional<int> delay = measureDnsDelayBlocking(core->socketPath(), "example.com", 5000);
    ASSERT_TRUE(delay.has_value());
    // Unlike the internet figure, which may be 0, this one is at least 1 even for an answer faster
    // than a millisecond.
    EXPECT_GE(*delay, 1);
    QJsonObject asked;
    // The core may have had other requests since its start; the loop keeps the last one meant for
    // DNS.
    for (const QJsonObject& request : core->requests())
        if (request.value("target").toString().startsWith("/dns/query"))
            asked = request;
    const QString target = asked.value("target").toString();
    // Eight random hex digits make the name a new one, so a cached answer for the domain cannot
    // take the place of a real query.
    EXPECT_TRUE(
        QRegularExpression("^/dns/query\\?name=[0-9a-f]{8}\\.example\\.com&type=A$").match(target).hasMatch())
        << target.toStdString();
    const QJsonArray headers = asked.value("headers").toArray();
    ASSERT_EQ(headers.size(), 2);
    EXPECT_EQ(headers[0].toArray()[0].toString().toLower(), "host");
    EXPECT_EQ(headers[0].toArray()[1].toString(), "localhost");
    EXPECT_EQ(headers[1].toArray()[0].toString().toLower(), "connection");
    EXPECT_EQ(headers[1].toArray()[1].toString(), "close");
}

TEST_F(DnsProbe, ACoreWithoutDnsGivesNone) {
    auto core = startCore("mixed-port: 0\ndns: {enable: false}\n");
    EXPECT_EQ(measureDnsDelayBlocking(core->socketPath(), "example.com", 5000), std::nullopt);
}

TEST_F(DnsProbe, A500WhoseHeadersHold1200GivesNone) {
    const QString path = dir.filePath("scripted.sock");
    test::ScriptedSocketServer server(path);
    // The length 1200 contains the characters 200, which a search through all the headers would
    // take for success; the status line says 500.
    server.serve(test::replyWith("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1200\r\n\r\n"));
    EXPECT_EQ(measureDnsDelayBlocking(path, "example.com", 5000), std::nullopt);
    EXPECT_TRUE(server.takeRequest().startsWith("GET /dns/query?name="));
}

TEST_F(DnsProbe, OnlyACompleteSuccessCounts) {
    struct Case {
        const char* name;
        QByteArray reply;
        bool answered;
    };
    // An HTTP/1.0 reply without a length is complete when the connection closes, while 2 of 10
    // announced bytes are not. The status 2000 begins with 200 and must still fail, so matching
    // the first three digits is not enough.
    const QList<Case> cases = {
        {"200 with its body",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", true},
        {"HTTP/1.0 200 ended by the close", "HTTP/1.0 200 OK\r\n\r\n", true},
        {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", false},
        {"a four-digit status", "HTTP/1.1 2000 Odd\r\nContent-Length: 0\r\n\r\n", false},
        {"no status line", "garbage 200", false},
        {"nothing", "", false},
        {"200 cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{}", false},
    };
    const QString path = dir.filePath("scripted.sock");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each reply gets its own server on the same path; the end of the loop body destroys it
        // before the next one is made.
        test::ScriptedSocketServer server(path);
        server.serve(test::replyWith(c.reply));
        EXPECT_EQ(measureDnsDelayBlocking(path, "example.com", 5000).has_value(), c.answered);
        server.takeRequest();
    }
}

TEST_F(DnsProbe, NoSocketOrAPathTooLongGivesNoneAtOnce) {
    // "At once": well inside the time-out, which a wait would sit out in full.
    const auto timeout = 20s;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(measureDnsDelayBlocking(dir.filePath("absent.sock"), "example.com", int(timeout / 1ms)),
              std::nullopt);
    // "/tmp/" and 120 letters make 125 bytes, more than the 108 that a Unix socket address holds
    // on Linux, so there is no address to connect to.
    EXPECT_EQ(measureDnsDelayBlocking("/tmp/" + QString(120, 'a'), "example.com", int(timeout / 1ms)),
              std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, timeout / 2);
    // The random label is a parameter here, which lets the whole request be compared as fixed
    // text.
    EXPECT_EQ(dnsProbeRequest("0a1b2c3d", "example.com"),
              "GET /dns/query?name=0a1b2c3d.example.com&type=A HTTP/1.1\r\nHost: localhost\r\nConnection: "
              "close\r\n\r\n");
}

} // namespace
