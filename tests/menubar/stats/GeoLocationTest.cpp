// Locating addresses through a local stand-in of the look-up service: which addresses may leave
// the machine, what an answer stores, the daily limit and the time-limited pass.
#include "common/geoip/GeoAddress.h"
#include "menubar/stats/GeoLocationService.h"
#include "tests/menubar/stats/StatsTestKit.h"
#include "tests/support/LocalHttpServer.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::stats;
using tarnwick::test::LocalHttpServer;
using tarnwick::test::runTask;
using ::testing::ElementsAre;

namespace {

using namespace std::chrono_literals;

// isPrivateIP answers true for text that is no standard address as well as for refused ranges, so
// one check covers both reasons for keeping a value on the machine.
TEST(GeoAddressTest, OnlyPublicAddressesInStandardFormsAreSent) {
    const char* neverSent[] = {
        // No address, or not in a standard form: bare numbers, short, octal and hex forms.
        "", "example.com", "404", "16843009", "0", "1.2.3", "1.1", "127.1", "0x7f.1", "0x7f000001",
        "010.1.1.1", "1.1.1.01", "8.8.8.8 ", " 8.8.8.8", "8.8.8.8.", "8.8.8.256", "8.8.8.8:443",
        "[2606:4700::1]", "2606:4700::1%eth0", "2606:4700::/32", "8.8.8.8/32", "2606:4700::1::2",
        // Unspecified, private, shared, loopback, link-local, the fake-IP range.
        "0.0.0.0", "0.1.2.3", "10.1.2.3", "172.16.0.1", "172.31.255.254", "192.168.1.1", "100.64.0.1",
        "100.127.255.255", "127.0.0.1", "127.255.255.254", "169.254.1.1", "198.18.0.1", "198.19.255.255",
        // Protocol assignments, documentation, multicast, reserved, broadcast.
        "192.0.0.9", "192.0.2.1", "198.51.100.7", "203.0.113.7", "224.0.0.1", "239.255.255.250", "240.1.2.3",
        "254.0.0.1", "255.255.255.255",
        // IPv6: unspecified, loopback, IPv4-compatible, NAT64, unique-local, link-local, site-local,
        // multicast, documentation, benchmarking.
        "::", "::1", "::8.8.8.8", "64:ff9b::808:808", "fc00::1", "FC00::1", "fd00::1", "fe80::1", "FE80::1",
        "febf::1", "fec0::1", "ff02::1", "FF0E::1", "2001:db8::1", "2001:DB8:0:0:0:0:0:2", "3fff::1",
        "2001:2::1",
        // Inside 2001::/23: Teredo, ORCHID, unassigned; 6to4 of private or loopback IPv4; the old
        // 6to4 relay.
        "2001:0:4136:e378:8000:63bf:3fff:fdd2", "2001::1", "2001:10::1", "2001:20::1", "2001:1::4",
        "2001:100::1", "2001:1ff:ffff::1", "2002:c0a8:101::1", "2002:a00:1::1", "2002:7f00:1::1", "2002::1",
        "192.88.99.1",
        // IPv4-mapped forms of refused addresses.
        "::ffff:10.0.0.1", "::FFFF:192.168.0.1", "::ffff:127.0.0.1", "::ffff:240.1.2.3", "::ffff:224.0.0.1",
        "::ffff:203.0.113.7", "::ffff:255.255.255.255", "::ffff:0:0", "::ffff:a00:1"};
    for (const char* a : neverSent)
        EXPECT_TRUE(geoip::isPrivateIP(a)) << a;
    const std::pair<const char*, const char*> sent[] = {{"172.15.0.1", "172.15.0.1"},
                                                        {"172.32.0.1", "172.32.0.1"},
                                                        {"172.3.1.1", "172.3.1.1"},
                                                        {"100.128.0.1", "100.128.0.1"},
                                                        {"198.20.0.1", "198.20.0.1"},
                                                        {"192.0.3.1", "192.0.3.1"},
                                                        {"223.255.255.254", "223.255.255.254"},
                                                        {"1.1.1.1", "1.1.1.1"},
                                                        {"2606:4700::1", "2606:4700::1"},
                                                        {"2606:4700:0:0:0:0:0:1111", "2606:4700::1111"},
                                                        {"2A00:1450::8", "2a00:1450::8"},
                                                        {"::ffff:8.8.8.8", "8.8.8.8"},
                                                        {"192.88.98.1", "192.88.98.1"},
                                                        {"2002:808:808::1", "2002:808:808::1"},
                                                        {"2001:1::1", "2001:1::1"},
                                                        {"2001:3::5", "2001:3::5"},
                                                        {"2001:4:112::1", "2001:4:112::1"},
                                                        {"2001:200::1", "2001:200::1"},
                                                        {"::FFFF:808:808", "8.8.8.8"}};
    for (const auto& [in, canonical] : sent)
        EXPECT_EQ(geoip::sendableAddress(in), QString(canonical)) << in;
}

// addressLiteral judges the form and not the range, so private addresses pass. It also keeps an
// IPv4-mapped address in its mapped form, where sendableAddress unwraps it.
TEST(GeoAddressTest, AnyRangeInAStandardFormIsAnAddressButNoOtherForm) {
    const std::pair<const char*, const char*> literal[] = {{"10.0.0.1", "10.0.0.1"},
                                                           {"255.255.255.255", "255.255.255.255"},
                                                           {"FE80::1", "fe80::1"},
                                                           {"2001:DB8:0:0:0:0:0:2", "2001:db8::2"},
                                                           {"::ffff:1.2.3.4", "::ffff:1.2.3.4"}};
    for (const auto& [in, canonical] : literal)
        EXPECT_EQ(geoip::addressLiteral(in), QString(canonical)) << in;
    for (const char* no : {"404", "16843009", "1.1", "0x7f.1", "010.0.0.1", "fe80::1%1", " ::1", "1.2.3.4\n"})
        EXPECT_EQ(geoip::addressLiteral(no), std::nullopt) << no;
    // A QString can hold a zero character, and a parser that works on C strings would stop there
    // and accept the part before it.
    EXPECT_EQ(geoip::addressLiteral(QStringLiteral("1.2.3.4") + QChar(0)), std::nullopt);
    EXPECT_EQ(geoip::addressLiteral(QStringLiteral("１.2.3.4")), std::nullopt); // full-width digit
}

TEST(GeoAnswerTest, FieldsTakeOnlyValuesOfTheirType) {
    auto full = GeoIPResponseData::fromJson(
        R"({"ip":"9.9.9.7","country_code":"HK","city":"Hong Kong","latitude":22.28,"longitude":114.15,"x":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->country_code, "HK");
    EXPECT_EQ(full->city, "Hong Kong");
    EXPECT_EQ(full->latitude, 22.28);
    // A field of the wrong type stays unset and does not spoil its neighbours: the text "52.5" is
    // not converted to a number, the integer 52 is accepted as 52.0, and the number 7 is no city.
    auto mixed = GeoIPResponseData::fromJson(R"({"latitude":"52.5","longitude":52,"city":7})");
    ASSERT_TRUE(mixed);
    EXPECT_FALSE(mixed->latitude);
    EXPECT_EQ(mixed->longitude, 52.0);
    EXPECT_FALSE(mixed->city);
    // The top level has to be an object. An array or an empty body gives no result at all, unlike
    // an object whose fields are all unusable.
    EXPECT_FALSE(GeoIPResponseData::fromJson("[1]"));
    EXPECT_FALSE(GeoIPResponseData::fromJson(""));
}

// Processes events and moves the manual clock on while the service sleeps.
bool drive(async::ManualClock& clock, const std::function<bool()>& done,
           std::chrono::milliseconds limit = 60s) {
    // This deadline runs on real time, apart from the manual clock, so a pass that hangs fails the
    // test instead of blocking it.
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The clock moves just while something sleeps on it. Moving it at every turn would use up
        // the pass's simulated minutes while a local request is still on its way.
        if (clock.sleeperCount() > 0)
            clock.advance(1s);
    }
    return true;
}

LocalHttpServer::Answer json(const QByteArray& body, int status = 200) {
    return LocalHttpServer::Answer{status, {{"Content-Type", "application/json"}}, body};
}

class GeoLocationTest : public ::testing::Test, public test::StatsDatabaseFixture {
protected:
    void SetUp() override {
        open();
        GeoLocationOptions options;
        options.baseUrl = QUrl(server.url("/api"));
        options.clock = &clock;
        service = std::make_unique<GeoLocationService>(options);
        // The bare path is what the reachability check asks. Answering it with 200 lets a pass get
        // to its addresses at once; tests of an unreachable service replace this answer.
        server.setAnswer("/api/geoip", json(""));
    }

    // This counts GET requests, so the HEAD requests of the reachability check stay out. The
    // target is compared as sent, which means an IPv6 address would have to be given
    // percent-encoded.
    int requestsFor(const QByteArray& address) const {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.method == "GET" && r.target == "/api/geoip/" + address ? 1 : 0;
        return n;
    }

    // Members are destroyed in reverse order, so the service goes first while the clock it points
    // to and the server it talks to still exist. Keep the service declared after both.
    async::ManualClock clock;
    LocalHttpServer server;
    std::unique_ptr<GeoLocationService> service;
};

TEST_F(GeoLocationTest, FetchSendsTheCanonicalAddressAndReadsOnlyGoodAnswers) {
    server.setAnswer("/api/geoip/9.9.9.7", json(R"({"country_code":"DE"})"));
    // The colons of an IPv6 address are percent-encoded in the path, so the answer has to be
    // registered under that form.
    server.setAnswer("/api/geoip/2606%3A4700%3A%3A1", json(R"({"latitude":1,"longitude":2})"));
    // The bodies of the 404 and 500 answers are valid, so it is the status alone that makes them
    // fail.
    server.setAnswer("/api/geoip/1.1.1.1", json(R"({"latitude":1})", 404));
    server.setAnswer("/api/geoip/1.1.1.2", json(R"({"latitude":1})", 500));
    server.setAnswer("/api/geoip/1.1.1.3", json(""));
    server.setAnswer("/api/geoip/1.1.1.4", json("[1,2]"));
    // Leading spaces are allowed in JSON, so this body would parse as an empty object. It is
    // refused for its size of more than 100 KiB.
    server.setAnswer("/api/geoip/1.1.1.5", json(QByteArray(100 * 1024, ' ') + "{}"));

    const auto de = runTask(service->fetchGeoIP("9.9.9.7"));
    ASSERT_TRUE(de);
    EXPECT_EQ(de->country_code, "DE");
    EXPECT_EQ(server.requests().last().header("Accept"), "application/json");
    EXPECT_TRUE(runTask(service->fetchGeoIP("2606:4700::1")));
    for (const char* failing : {"1.1.1.1", "1.1.1.2", "1.1.1.3", "1.1.1.4", "1.1.1.5"})
        EXPECT_FALSE(runTask(service->fetchGeoIP(failing))) << failing;
    // Both calls below must fail before anything is sent: one address is private, the other text
    // is no address and would change the request's path. Comparing the request count shows that
    // nothing reached the server.
    const auto before = server.requests().size();
    EXPECT_FALSE(runTask(service->fetchGeoIP("192.168.1.1")));
    EXPECT_FALSE(runTask(service->fetchGeoIP("10.0.0.1/../../admin")));
    EXPECT_EQ(server.requests().size(), before);
}

TEST_F(GeoLocationTest, APassLocatesServersAndProxiesWithinTheDailyLimitAndStopsAtItsTimeLimit) {
    // Servers named by configured proxies: one answers, one is private, one fails every time.
    for (const auto& [proxy, srv, ip] :
         {std::tuple{"p1", "good.example", "9.9.9.7"}, std::tuple{"p2", "lan.example", "192.168.1.10"},
          std::tuple{"p3", "bad.example", "9.9.9.66"}}) {
        runTask(db->setProxyServer(proxy, srv));
        // The row has a resolved address but no location yet, which is what gives the pass
        // something to look up.
        runTask(db->saveServerLocation({srv, std::string(ip), {}, {}, {}, {}, 1}));
    }
    // Proxies seen in traffic: one answer without coordinates, one full answer.
    runTask(db->upsertProxyLocations({{"seen-a", "1.1.1.20"}, {"seen-b", "1.1.1.21"}}, 1));
    server.setAnswer("/api/geoip/9.9.9.7",
                     json(R"({"country_code":"HK","city":"Hong Kong","latitude":22.3,"longitude":114.2})"));
    server.setAnswer("/api/geoip/9.9.9.66", json("", 500));
    server.setAnswer("/api/geoip/1.1.1.20", json(R"({"country_code":"DE"})"));
    server.setAnswer("/api/geoip/1.1.1.21",
                     json(R"({"country_code":"JP","latitude":35.7,"longitude":139.7})"));

    // The capture must exist before the start, or the first log lines would be missed.
    test::LogCapture log;
    runTask(service->start(db));
    // start() returns while the pass is still running. The pass ends at its limit of 15 minutes,
    // which drive() covers in steps of one simulated second.
    ASSERT_TRUE(drive(clock, [&] { return service->isPassFinished(); }));

    // The three servers end differently: the failing one keeps NULL and can be tried again, the
    // answered one has its location, and the private one gets latitude 0.0 without a country and
    // without a request.
    EXPECT_THAT(
        column("SELECT server || ' ' || IFNULL(latitude, 'NULL') || ' ' || IFNULL(country, 'NULL') FROM "
               "server_locations ORDER BY server"),
        ElementsAre("bad.example NULL NULL", "good.example 22.3 HK", "lan.example 0.0 NULL"));
    EXPECT_THAT(
        column("SELECT name || ' ' || IFNULL(latitude, 'NULL') || ' ' || IFNULL(country, 'NULL') FROM "
               "proxy_locations WHERE name LIKE 'seen-%' ORDER BY name"),
        ElementsAre("seen-a NULL DE", "seen-b 35.7 JP"));
    EXPECT_EQ(requestsFor("9.9.9.7"), 1);
    EXPECT_EQ(requestsFor("192.168.1.10"), 0);
    // An address that keeps failing is asked three times, which is the daily limit.
    EXPECT_EQ(requestsFor("9.9.9.66"), 3);
    EXPECT_EQ(requestsFor("1.1.1.20"), 1) << "an answer without coordinates is not asked again today";
    EXPECT_EQ(requestsFor("1.1.1.21"), 1);
    EXPECT_TRUE(log.contains("<INFO> [GeoIP] GeoLocation service started (will stop in 15 minutes)"));
    EXPECT_TRUE(log.contains("<INFO> [GeoIP] Priority GeoIP for 3 local proxy servers"));
    // One of three, because the private address and the failing one do not count as located.
    EXPECT_TRUE(log.contains("<INFO> [GeoIP] Priority GeoIP completed: 1/3"));
    EXPECT_TRUE(log.contains("<DEBUG> [GeoIP] GeoIP resolved: seen-b → JP "));
    EXPECT_TRUE(log.contains("<INFO> [GeoIP] GeoLocation service stopped: time limit reached"));
    EXPECT_EQ(service->queriedToday("9.9.9.66"), 3);

    // A new pass on the same day keeps the counts; a stop forgets them.
    const auto before = server.requests().size();
    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return service->isPassFinished(); }));
    // Still 3: the second pass found the day's tries used up. A new start alone does not reset the
    // counts, but the stop that follows does.
    EXPECT_EQ(requestsFor("9.9.9.66"), 3);
    runTask(service->stop());
    EXPECT_EQ(service->queriedToday("9.9.9.66"), 0);
    EXPECT_GT(server.requests().size(), before); // the reachability checks
}

// Proxies on one server share its address: the address is asked once a pass, and its answer
// goes to each row the daily limit would have asked it for. An address that did not answer is
// asked again for the next row, up to the limit.
TEST_F(GeoLocationTest, RowsOfOneAddressShareItsAnswer) {
    // Four servers resolve to one address that answers. The limit is three a day, so there is one
    // row more than the address may serve.
    for (const char* srv : {"a.example", "b.example", "c.example", "d.example"}) {
        runTask(db->setProxyServer(std::string("p-") + srv, srv));
        runTask(db->saveServerLocation({srv, std::string("9.9.9.9"), {}, {}, {}, {}, 1}));
    }
    // Two servers share an address that fails. With no answer to share, each row leads to a
    // request of its own until the third try.
    for (const char* srv : {"e.example", "f.example"}) {
        runTask(db->setProxyServer(std::string("p-") + srv, srv));
        runTask(db->saveServerLocation({srv, std::string("9.9.9.66"), {}, {}, {}, {}, 1}));
    }
    server.setAnswer("/api/geoip/9.9.9.9", json(R"({"country_code":"SG","latitude":1.3,"longitude":103.8})"));
    server.setAnswer("/api/geoip/9.9.9.66", json("", 500));

    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return service->isPassFinished(); }));
    EXPECT_EQ(requestsFor("9.9.9.9"), 1);
    EXPECT_EQ(requestsFor("9.9.9.66"), 3) << "the priority pass twice, then one query cycle";
    // The count goes up for each row served and not for each request: one request, three rows,
    // count 3. This is why the fourth row stays empty.
    EXPECT_EQ(service->queriedToday("9.9.9.9"), 3);
    // The fourth row of the address is past the daily limit, as if each row had asked.
    EXPECT_THAT(column("SELECT IFNULL(latitude, 'NULL') || ' ' || IFNULL(country, 'NULL') FROM "
                       "server_locations WHERE resolvedIP = '9.9.9.9' ORDER BY latitude IS NULL"),
                ElementsAre("1.3 SG", "1.3 SG", "1.3 SG", "NULL NULL"));
    EXPECT_THAT(column("SELECT server || ' ' || IFNULL(latitude, 'NULL') FROM server_locations "
                       "WHERE resolvedIP = '9.9.9.66' ORDER BY server"),
                ElementsAre("e.example NULL", "f.example NULL"));
}

// Servers whose addresses used up today's tries come back in every cycle of the pass: the cycle
// line is written only while requests go out, and the limit once a pass.
TEST_F(GeoLocationTest, CyclesLogOnlyWhileRequestsGoOutAndTheDailyLimitOnce) {
    for (const char* srv : {"a.example", "b.example", "c.example", "d.example"}) {
        runTask(db->setProxyServer(std::string("p-") + srv, srv));
        runTask(db->saveServerLocation({srv, "9.9.8." + std::to_string(srv[0]), {}, {}, {}, {}, 1}));
    }
    for (char c : {'a', 'b', 'c', 'd'})
        server.setAnswer("/api/geoip/9.9.8." + QByteArray::number(int(c)), json("", 500));
    test::LogCapture log;
    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return service->isPassFinished(); }));

    EXPECT_EQ(requestsFor("9.9.8.97"), 3);
    EXPECT_EQ(requestsFor("9.9.8.100"), 3);
    // The priority pass asked once; two cycles asked again, then about 88 found nothing to do.
    EXPECT_EQ(log.matching("Querying GeoIP for").size(), 2);
    // The number 4 counts servers. Here each server has an address of its own, so all four reach
    // the limit.
    EXPECT_TRUE(log.contains("<INFO> [GeoIP] GeoIP daily limit reached for 4 servers: each address was asked "
                             "3 times today; they are asked again tomorrow or after the core restarts"));
    EXPECT_EQ(log.matching("daily limit").size(), 1);

    // A second pass on the same day says it once more and asks nothing.
    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return service->isPassFinished(); }));
    // The tries were used up in the first pass, so the second sends no address request and writes
    // no cycle line. The limit line appears again because it is written once per pass.
    EXPECT_EQ(requestsFor("9.9.8.97"), 3);
    EXPECT_EQ(log.matching("Querying GeoIP for").size(), 2);
    EXPECT_EQ(log.matching("daily limit").size(), 2);

    // The next day the cycles ask again.
    clock.advance(24h);
    // After a day the counts start over without a stop in between. The pass repeats the first one:
    // three more requests per address, making 6, two more cycle lines, making 4, and a third limit
    // line.
    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return service->isPassFinished(); }));
    EXPECT_EQ(requestsFor("9.9.8.97"), 6);
    EXPECT_EQ(log.matching("Querying GeoIP for").size(), 4);
    EXPECT_EQ(log.matching("daily limit").size(), 3);
}

// Each core start begins a pass and forgets the counts; an answer without coordinates is stored,
// so it is not asked again on the same day, however often the core starts.
TEST_F(GeoLocationTest, AnAnswerWithoutCoordinatesStandsUntilTheDayChanges) {
    runTask(db->setProxyServer("p1", "nowhere.example"));
    runTask(db->saveServerLocation({"nowhere.example", std::string("9.9.9.8"), {}, {}, {}, {}, 1}));
    runTask(db->upsertProxyLocations({{"seen-a", "1.1.1.20"}}, 1));
    server.setAnswer("/api/geoip/9.9.9.8", json(R"({"country_code":"FR"})"));
    server.setAnswer("/api/geoip/1.1.1.20", json(R"({"country_code":"DE","city":"Berlin"})"));
    // The stop belongs to the pass on purpose: it clears the daily counts, so the limit cannot be
    // what holds back a repeated request in this test. What holds it back is the answer stored in
    // the database.
    const auto pass = [&] {
        runTask(service->start(db));
        EXPECT_TRUE(drive(clock, [&] { return service->isPassFinished(); }));
        runTask(service->stop());
    };

    for (int start = 0; start < 3; ++start)
        pass();
    // Three passes, one request. The answer had a country but no coordinates, and still counts as
    // an answer for the day.
    EXPECT_EQ(requestsFor("9.9.9.8"), 1);
    EXPECT_EQ(requestsFor("1.1.1.20"), 1);
    EXPECT_THAT(
        column("SELECT server || ' ' || IFNULL(latitude, 'NULL') || ' ' || IFNULL(country, 'NULL') FROM "
               "server_locations"),
        ElementsAre("nowhere.example NULL FR"));

    clock.advance(24h);
    pass();
    // On the next day the row without coordinates is due again, which adds exactly one request for
    // each address.
    EXPECT_EQ(requestsFor("9.9.9.8"), 2);
    EXPECT_EQ(requestsFor("1.1.1.20"), 2);
}

TEST_F(GeoLocationTest, AnUnreachableServiceIsTriedThirtyTimesThenThePassGoesOn) {
    // A status of 503 on the bare path makes the reachability check fail. The address itself has
    // no answer set up, because the test looks at whether it is asked and not at what comes back.
    server.setAnswer("/api/geoip", json("", 503));
    runTask(db->setProxyServer("p1", "good.example"));
    runTask(db->saveServerLocation({"good.example", std::string("9.9.9.7"), {}, {}, {}, {}, 1}));
    runTask(service->start(db));
    // Waiting for the first address request, not for the end of the pass, stops the test right
    // after the checks are given up.
    ASSERT_TRUE(drive(clock, [&] { return requestsFor("9.9.9.7") > 0; }));
    int heads = 0;
    for (const auto& r : server.requests())
        heads += r.method == "HEAD" ? 1 : 0;
    // The reachability check uses HEAD and address requests use GET, so counting HEAD requests
    // counts the tries.
    EXPECT_EQ(heads, 30);
    EXPECT_EQ(server.requests().first().target, "/api/geoip");
    runTask(service->stop());
}

TEST_F(GeoLocationTest, StopEndsThePassAndLaterStartsBeginAfresh) {
    runTask(db->setProxyServer("p1", "good.example"));
    runTask(db->saveServerLocation({"good.example", std::string("9.9.9.7"), {}, {}, {}, {}, 1}));
    // A failing answer leaves the address open for further tries, so a pass that survived the stop
    // would ask again and be noticed.
    server.setAnswer("/api/geoip/9.9.9.7", json("", 500));
    test::LogCapture log;
    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return requestsFor("9.9.9.7") == 1; }));
    runTask(service->stop());
    EXPECT_TRUE(log.contains("<INFO> [GeoIP] GeoLocation service stopped"));
    // 2000 seconds is well past the 15 minute limit of 900. A sleep or timer left over from the
    // stopped pass would fire now and show up as a second request or as a time limit line.
    clock.advance(2000s);
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsFor("9.9.9.7"), 1);
    EXPECT_TRUE(log.matching("time limit").isEmpty());
}

TEST_F(GeoLocationTest, DestroyingTheServiceEndsItsPassWhateverItWaitsFor) {
    // Asleep between tries of an unreachable service.
    server.setAnswer("/api/geoip", json("", 500));
    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return clock.sleeperCount() == 1; }));
    service.reset();
    // No sleeper may remain on the clock: the clock outlives the service, and a later advance
    // would otherwise wake a pass whose service is gone.
    EXPECT_EQ(clock.sleeperCount(), 0u);

    // Waiting for a request that the service never answers: the request ends with its owner.
    GeoLocationOptions options;
    options.baseUrl = QUrl(server.url("/api"));
    options.clock = &clock;
    service = std::make_unique<GeoLocationService>(options);
    server.setAnswer("/api/geoip", LocalHttpServer::Answer{200, {}, {}, true});
    runTask(service->start(db));
    ASSERT_TRUE(drive(clock, [&] { return !server.requests().isEmpty(); }));
    service.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

} // namespace
