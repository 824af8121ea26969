// Values that reach a tool or a path: addresses, ports, patterns, DNS server tokens, paths.
#include "helper/ValueChecks.h"

#include <gtest/gtest.h>

using namespace tarnwick::helper;

namespace {

// Checks the helper's value checks against tables of accepted and refused texts. expectAll passes
// each text of a table to the check under test and compares the answer with the one noted beside
// it. Ports are numbers, so their check is called directly.
struct Case {
    const char* text;
    bool valid;
};

template <typename Check> void expectAll(const std::vector<Case>& cases, Check check) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // An EXPECT does not stop the loop, so one wrong answer does not hide the later ones; the
        // trace names the text.
        EXPECT_EQ(check(c.text), c.valid);
    }
}

} // namespace

TEST(ValueChecksTest, IpAddresses) {
    expectAll({{"127.0.0.1", true},
               {"198.18.0.1", true},
               {"::1", true},
               {"fd00::53", true},
               {"256.0.0.1", false},
               {"1.2.3", false},
               {"localhost", false},
               {"1.2.3.4 ", false},
               {"", false},
               {"-1.2.3.4", false}},
              isIpAddress);
}

TEST(ValueChecksTest, Ports) {
    // Both ends of the range and their neighbours. Cut down to 16 bits, -1 would become 65535 and
    // pass, so the check must see the whole number.
    EXPECT_FALSE(isValidPort(0));
    EXPECT_TRUE(isValidPort(1));
    EXPECT_TRUE(isValidPort(65535));
    EXPECT_FALSE(isValidPort(65536));
    EXPECT_FALSE(isValidPort(-1));
}

TEST(ValueChecksTest, HostPatterns) {
    expectAll({{"localhost", true},
               {"*.local", true},
               {"10.0.0.0/8", true},
               {"<local>", true},
               {"", false},
               {"a b", false},
               {"a\nb", false},
               {"a,b", false},
               {"--flag", false}},
              isHostPattern);
    // The letter itself is harmless, so it is the length that is refused.
    EXPECT_FALSE(isHostPattern(std::string(256, 'a')));
}

TEST(ValueChecksTest, DnsServerTokensAsResolvectlPrintsThem) {
    // An address may carry a port, an interface after `%` or a server name after `#`; an IPv6
    // address with a port stands in brackets.
    expectAll({{"1.1.1.1", true},
               {"1.1.1.1:53", true},
               {"1.1.1.1#one.one.one.one", true},
               {"fe80::1%eth0", true},
               {"[2606:4700::1111]:853#cloudflare-dns.com", true},
               {"Empty", false},
               {"--help", false},
               {"1.1.1.1:0", false},
               {"1.1.1.1:99999", false},
               {"[::1", false},
               {"1.1.1.1#", false},
               {"host.example", false},
               {"1.1.1.1 2.2.2.2", false}},
              isDnsServerToken);
}

TEST(ValueChecksTest, CleanAbsolutePaths) {
    // Only whole components `.` and `..` are refused, so `...b` is an ordinary name.
    expectAll({{"/home/u/.local/share/tarnwick/work", true},
               {"/", true},
               {"relative/path", false},
               {"", false},
               {"/a/../b", false},
               {"/a/./b", false},
               {"/a/..", false},
               {"/a/\nb", false},
               {"/a/...b", true}},
              isCleanAbsolutePath);
}

TEST(ValueChecksTest, InterfaceNames) {
    // The last name has 16 characters; Linux allows 15 and a closing null.
    expectAll({{"eth0", true},
               {"wlp3s0", true},
               {"", false},
               {"..", false},
               {"a/b", false},
               {"-x", false},
               {"eth0:1", false},
               {"abcdefghijklmnop", false}},
              isInterfaceName);
}
