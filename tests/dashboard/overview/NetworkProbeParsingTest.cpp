/*
 * Feeds fixed text to the parsers behind the network probes and compares the results, without
 * files, processes or sockets. They read the kernel's route table, the output of ping, the JSON or
 * plain answers of address services and the core's configuration. Text without a usable figure or
 * address gives an empty optional instead of a zero or an error, which many of the cases check.
 */
#include "dashboard/overview/NetworkProbeParsing.h"

#include <gtest/gtest.h>

using namespace tarnwick::dashboard::overview;

namespace {

const QByteArray kRouteHead =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTable, TheUpGatewayDefaultWithTheLowestMetricWins) {
    // Gateways are hexadecimal with the lowest byte first: 0100A8C0 is read from its end as
    // C0.A8.00.01, or 192.168.0.1. That route wins with metric 100 over 600; its flags 0003
    // combine up (1) and gateway (2).
    const QByteArray table = kRouteHead + "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                                          "wlan0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
                                          "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
    EXPECT_EQ(parseDefaultGateway(table), QStringLiteral("192.168.0.1"));
}

TEST(RouteTable, NoDefaultRouteOrOneWithoutTheGatewayFlagGivesNone) {
    EXPECT_EQ(parseDefaultGateway(kRouteHead), std::nullopt);
    EXPECT_EQ(
        parseDefaultGateway(kRouteHead + "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"),
        std::nullopt);
    // Up but not a gateway route (a point-to-point default).
    EXPECT_EQ(
        parseDefaultGateway(kRouteHead + "ppp0\t00000000\t0100A8C0\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"),
        std::nullopt);
    EXPECT_EQ(parseDefaultGateway("garbage\nmore garbage"), std::nullopt);
}

TEST(PingOutput, FiguresFromTheSummaryOrTheFirstReply) {
    struct Case {
        const char* output;
        int exitCode;
        std::optional<int> expected;
    };
    // The average, second of the four figures, is rounded: 2.500 gives 3, and 0.200 is raised to
    // 1. Without a summary line the first reply's time serves, 3.456 as 3, even with exit code 1.
    // Zero received gives none although a reply line follows, and no other figure replaces an
    // unreadable average.
    const Case cases[] = {
        {"3 packets transmitted, 3 received, 0% packet loss, time 2003ms\n"
         "rtt min/avg/max/mdev = 1.100/2.500/3.000/0.200 ms\n",
         0, 3},
        {"64 bytes from 192.168.0.1: icmp_seq=1 ttl=64 time=3.456 ms\n3 packets transmitted, 1 received\n", 1,
         3},
        {"1 received\nrtt min/avg/max/mdev = 0.100/0.200/0.300/0.010 ms\n", 0, 1},
        {"3 packets transmitted, 0 received, 100% packet loss\n64 bytes time=2.0 ms\n", 1, std::nullopt},
        {"ping: connect: Network is unreachable\n", 2, std::nullopt},
        {"3 received\nrtt min/avg/max/mdev = 1/abc/3/0 ms\n", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parsePingMilliseconds(c.output, c.exitCode), c.expected) << c.output;
}

TEST(AddressLookups, DirectAnswerForms) {
    struct Case {
        const char* body;
        std::optional<PublicAddress> expected;
    };
    // An "ip" inside "data" goes before one at the top. A country of the wrong type is left empty,
    // while an "ip" of the wrong type spoils the whole answer. Space around a bare address is
    // trimmed, but not inside a JSON string, and IPv6 text comes back in lower case.
    const Case cases[] = {
        // The specified object.
        {R"({"data":{"ip":"203.0.113.7","countryCode":"JP","city":"Tokyo"}})",
         PublicAddress{"203.0.113.7", "JP", "Tokyo"}},
        {R"({"data":{"ip":"203.0.113.7","countryCode":7}})", PublicAddress{"203.0.113.7", "", ""}},
        {R"({"data":{"ip":5}})", std::nullopt},
        {R"({"data":{"ip":"203.0.113.7"},"ip":"198.51.100.1"})", PublicAddress{"203.0.113.7", "", ""}},
        // An object with "ip" at the top, in either spelling of the country.
        {R"({"ip":"203.0.113.7"})", PublicAddress{"203.0.113.7", "", ""}},
        {R"({"ip":"203.0.113.7","country_code":"DE","city":"Berlin"})",
         PublicAddress{"203.0.113.7", "DE", "Berlin"}},
        {R"({"ip":"203.0.113.7","countryCode":"DE"})", PublicAddress{"203.0.113.7", "DE", ""}},
        {R"({"ip":["203.0.113.7"]})", std::nullopt},
        // The address alone.
        {"203.0.113.7", PublicAddress{"203.0.113.7", "", ""}},
        {"  203.0.113.7\r\n", PublicAddress{"203.0.113.7", "", ""}},
        {"2001:DB8::7\n", PublicAddress{"2001:db8::7", "", ""}},
        // Garbage.
        {"", std::nullopt},
        {"<html>", std::nullopt},
        {"203.0.113.7 extra", std::nullopt},
        {"203.0.113.7/24", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
        {"example.com", std::nullopt},
        {"[1]", std::nullopt},
        {R"({"data":"203.0.113.7"})", std::nullopt},
        // Numbers and short forms are no address; neither is an "ip" that holds one.
        {"404", std::nullopt},
        {"16843009", std::nullopt},
        {"1.1", std::nullopt},
        {"0x7f.1", std::nullopt},
        {"010.0.0.1", std::nullopt},
        {R"({"ip":"16843009"})", std::nullopt},
        {R"({"data":{"ip":"1.1","countryCode":"DE"}})", std::nullopt},
        {R"({"ip":" 203.0.113.7"})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseDirectLookup(c.body), c.expected) << c.body;
}

TEST(AddressLookups, ProxyAnswerShape) {
    EXPECT_EQ(parseProxyLookup(R"({"ip":"198.51.100.2","country_code":"US","city":"San Jose","x":1})"),
              (PublicAddress{"198.51.100.2", "US", "San Jose"}));
    // The nested form, which the direct look-up accepts, is refused here.
    EXPECT_EQ(parseProxyLookup(R"({"data":{"ip":"198.51.100.2"}})"), std::nullopt);
    EXPECT_EQ(parseProxyLookup("[1]"), std::nullopt);
}

TEST(CoreConfigs, MixedPortFromEitherSpelling) {
    EXPECT_EQ(mixedPortFromConfigs(R"({"port":0,"mixed-port":7890})"), quint16(7890));
    EXPECT_EQ(mixedPortFromConfigs(R"({"mixedPort":7891})"), quint16(7891));
    // Zero is no port to connect to, and 70000 does not fit the 16 bits of a port; simply cut
    // down, it would pass as 4464.
    EXPECT_EQ(mixedPortFromConfigs(R"({"mixed-port":0})"), std::nullopt);
    EXPECT_EQ(mixedPortFromConfigs(R"({"mixed-port":70000})"), std::nullopt);
    EXPECT_EQ(mixedPortFromConfigs("not json"), std::nullopt);
}

// Rounding alone would turn 0.2 into zero; the floor lifts it to 1, and a negative figure as well.
TEST(Rounding, HalvesAwayFromZeroAndNeverBelowOne) {
    EXPECT_EQ(roundedAtLeastOne(0.2), 1);
    EXPECT_EQ(roundedAtLeastOne(2.5), 3);
    EXPECT_EQ(roundedAtLeastOne(2.4), 2);
    EXPECT_EQ(roundedAtLeastOne(-3), 1);
}

} // namespace
