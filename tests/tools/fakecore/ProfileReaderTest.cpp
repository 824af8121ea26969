/*
 * Feeds YAML text to readProfile and checks both outcomes: the message of the error it throws for
 * a broken profile, and the fields of the LoadedProfile it returns for a valid one. errorOf turns
 * the exception into plain text, so a table of broken profiles can be checked by one comparison
 * per row. The tests share no mutable state, and the profiles are written inline. The provider
 * test also writes files, into a temporary directory that it passes as the home directory, because
 * provider paths are resolved against home.
 */
#include "tools/fakecore/ProfileReader.h"
#include "tools/fakecore/FakeCoreError.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick::fakecore;

namespace {

// Returns the error text, or "<accepted>" when readProfile does not throw. No expected message has
// that text, so a broken profile that is let through fails the comparison instead of passing
// unnoticed. The default home matters for the provider cases: from /home/u/.config/mihomo, the
// path ../../x.yaml climbs two levels and becomes /home/u/x.yaml, as the expected message says.
std::string errorOf(const std::string& yaml, const ProfileContext& ctx = {"/home/u/.config/mihomo"}) {
    try {
        readProfile(yaml, ctx);
    } catch (const FakeCoreError& e) {
        // A wrong kind is recorded as a failure but does not stop the function, so the caller
        // still gets the description to compare.
        EXPECT_EQ(e.kind(), FakeCoreError::Kind::BadProfile);
        return e.description();
    }
    return "<accepted>";
}

// Ends in a line break and indents its items by two spaces, so a case can append either another
// item of the same list, as the duplicate proxy case does, or a new top-level key such as
// proxy-groups or rules.
const std::string kProxies = "proxies:\n"
                             "  - {name: hk, type: ss, server: 1.2.3.4, port: 443}\n"
                             "  - {name: jp, type: vmess, server: jp.example.com, port: 443}\n";

} // namespace

TEST(FakeCoreProfileReader, BrokenProfilesGetTheCoreMessages) {
    struct Case {
        const char* name;
        std::string yaml;
        std::string message;
    };
    // Messages are compared in full. Two ways of counting meet in them: YAML lines count from 1,
    // while proxies, groups and rules count from 0, so "rules[1]" is the second rule. Some rows
    // hold two faults to pin the order of checking: with an unknown group member and a bad rule in
    // one profile, the group is reported, and of two bad rules the earlier one.
    const Case cases[] = {
        {"root is a list", "- 1\n- 2\n",
         "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into config.RawConfig"},
        {"port is text", "mixed-port: abc\n",
         "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int"},
        {"quoted port", "port: \"80\"\n",
         "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `80` into int"},
        {"unknown mode", "mode: fast\n", "invalid mode"},
        {"duplicate proxy", kProxies + "  - {name: hk, type: trojan, server: a, port: 1}\n",
         "proxy hk is the duplicate name"},
        {"unknown proxy type", "proxies:\n  - {name: x, type: warp}\n",
         "proxy 0: unsupport proxy type: warp"},
        {"proxy without type", "proxies:\n  - {name: x}\n", "proxy 0: missing type"},
        {"unknown member", kProxies + "proxy-groups:\n  - {name: G, type: select, proxies: [hk, x]}\n",
         "proxy group[0]: G: 'x' not found"},
        {"group without members",
         kProxies + "proxy-groups:\n  - {name: A, type: select, proxies: [hk]}\n"
                    "  - {name: G, type: url-test}\n",
         "proxy group[1]: G: `use` or `proxies` missing"},
        {"unknown provider", kProxies + "proxy-groups:\n  - {name: G, type: select, use: [p]}\n",
         "proxy group[0]: G: 'p' not found"},
        {"group loop",
         kProxies + "proxy-groups:\n  - {name: A, type: select, proxies: [B]}\n"
                    "  - {name: B, type: select, proxies: [A, hk]}\n",
         "loop is detected in ProxyGroup, please check following ProxyGroups: [A B]"},
        {"rule to unknown proxy", kProxies + "rules:\n  - DOMAIN,a.com,hk\n  - MATCH,Foo\n",
         "rules[1] [MATCH,Foo] error: proxy [Foo] not found"},
        {"rule without target", "rules:\n  - BAD\n", "rules[0] [BAD] error: format invalid"},
        {"unknown rule type", "rules:\n  - FOO,a,DIRECT\n",
         "rules[0] [FOO,a,DIRECT] error: unsupported rule type: FOO"},
        {"unknown sub-rule", "rules:\n  - SUB-RULE,(NETWORK,tcp),s1\n",
         "rules[0] [SUB-RULE,(NETWORK,tcp),s1] error: sub-rule [s1] not found"},
        {"first broken rule is the one reported",
         kProxies + "rules:\n  - DOMAIN,a.com,hk\n  - DOMAIN,b.com,Nope\n  - BAD\n",
         "rules[1] [DOMAIN,b.com,Nope] error: proxy [Nope] not found"},
        {"group problem before a rule problem",
         kProxies + "proxy-groups:\n  - {name: G, type: select, proxies: [x]}\nrules:\n  - MATCH,Nope\n",
         "proxy group[0]: G: 'x' not found"},
        {"unknown rule set", "rules:\n  - RULE-SET,x,DIRECT\n",
         "rules[0] [RULE-SET,x,DIRECT] error: rule set [x] not found"},
        {"dns without servers", "dns:\n  enable: true\n",
         "if DNS configuration is turned on, NameServer cannot be empty"},
        {"provider outside home", "proxy-providers:\n  p: {type: file, path: /etc/passwd}\n",
         "parse proxy provider p error: path is not subpath of home directory: /etc/passwd"},
        {"merge of a scalar", "mode: rule\n<<: 1\n",
         "yaml: line 2: map merge requires map or sequence of maps as the value"},
        {"merge of a scalar in a proxy", "proxies:\n  - {name: x, type: ss, <<: [{port: 1}, y]}\n",
         "yaml: line 2: map merge requires map or sequence of maps as the value"},
        {"provider escaping home", "proxy-providers:\n  p: {type: file, path: ../../x.yaml}\n",
         "parse proxy provider p error: path is not subpath of home directory: /home/u/x.yaml"},
    };
    for (const auto& c : cases) {
        // The rows share one EXPECT line, so without the row's name in the trace a failure would
        // not tell which profile caused it.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(c.yaml), c.message);
    }
}

TEST(FakeCoreProfileReader, SyntaxErrorsNameTheLine) {
    // The brace opened on the third line is never closed. The check is for the prefix alone, since
    // the line number and the rest of the wording depend on where the parser gives up; rfind with
    // position 0 is a test for "starts with".
    const std::string message = errorOf("mixed-port: 7890\nproxies:\n  - {name: a\n  bad\n");
    EXPECT_EQ(message.rfind("yaml: line ", 0), 0u) << message;
}

TEST(FakeCoreProfileReader, GeneralSettingsAndRulesAreRead) {
    // Several values are written here in a form that differs from the one expected below, so the
    // test covers the conversion as well as the reading.
    const LoadedProfile loaded = readProfile(
        "mixed-port: 7890\nmode: Global\nlog-level: warning\nallow-lan: true\nsecret: s3\n"
        "authentication: ['alice:pw', 'bob:pw']\ntun: {enable: true, stack: system}\n" +
            kProxies +
            "proxy-groups:\n  - {name: P, type: select, proxies: [hk, jp]}\n"
            "rules:\n  - DOMAIN-SUFFIX,google.com,P\n  - IP-CIDR,10.0.0.0/8,DIRECT,no-resolve\n"
            "  - AND,((DOMAIN,baidu.com),(NETWORK,UDP)),REJECT\n  - GEOIP,CN,DIRECT\n  - MATCH,P\n",
        {"/w"});
    const Profile& p = loaded.profile;
    EXPECT_EQ(p.general.mixedPort, 7890);
    // The profile says "Global"; the mode is accepted in that case and stored in lower case.
    EXPECT_EQ(p.general.mode, "global");
    EXPECT_EQ(p.general.logLevel, "warning");
    EXPECT_TRUE(p.general.allowLan);
    EXPECT_EQ(p.general.secret, "s3");
    // Only the user names are kept: 'alice:pw' becomes "alice", and the part after the colon does
    // not appear.
    EXPECT_EQ(p.general.authentication, (std::vector<std::string>{"alice", "bob"}));
    EXPECT_TRUE(p.general.tun.enable);
    EXPECT_EQ(p.general.tun.stack, "System");
    ASSERT_EQ(p.proxies.size(), 2u);
    // The short type names of the profile are turned into display names: ss becomes "Shadowsocks"
    // and vmess becomes "Vmess". Rule types below are converted likewise, DOMAIN-SUFFIX to
    // "DomainSuffix".
    EXPECT_EQ(p.proxies[0].type, "Shadowsocks");
    EXPECT_EQ(p.proxies[1].type, "Vmess");
    ASSERT_EQ(p.rules.size(), 5u);
    EXPECT_EQ(p.rules[0].type, "DomainSuffix");
    EXPECT_EQ(p.rules[1].type, "IPCIDR");
    EXPECT_EQ(p.rules[1].params, (std::vector<std::string>{"no-resolve"}));
    EXPECT_EQ(p.rules[2].type, "AND");
    // Commas inside the parentheses must not split the rule. A plain split at each comma would
    // give "((DOMAIN" as the payload and "baidu.com)" as the target, instead of the whole
    // expression and REJECT.
    EXPECT_EQ(p.rules[2].payload, "((DOMAIN,baidu.com),(NETWORK,UDP))");
    EXPECT_EQ(p.rules[2].target, "REJECT");
    EXPECT_EQ(p.rules[4].type, "Match");
    // MATCH has no payload: its second field is already the target, so the payload stays empty
    // rather than holding "P".
    EXPECT_EQ(p.rules[4].payload, "");
}

TEST(FakeCoreProfileReader, ProvidersAreReadFromTheirFilesInsideHome) {
    tarnwick::test::TempDir dir;
    // The second node is there to be removed: its name contains "expired", which the provider's
    // exclude-filter names.
    tarnwick::test::TempDir::writeFile(
        dir.filePath("providers/sub.yaml"),
        "proxies:\n  - {name: us-1, type: trojan, server: 9.9.9.9, port: 443}\n"
        "  - {name: us-2 expired, type: ss, server: 8.8.4.4, port: 443}\n");
    // Four lines, but the comment and the blank line are not rules, so a count of 2 is expected
    // below.
    tarnwick::test::TempDir::writeFile(dir.filePath("rules/ads.txt"),
                                       "# comment\nads.example\n\ntrack.example\n");
    ProfileContext ctx{dir.path().toStdString(), 7, 2};
    const LoadedProfile loaded = readProfile(
        "proxy-providers:\n"
        "  file-sub: {type: file, path: ./providers/sub.yaml, exclude-filter: expired,\n"
        "             override: {additional-prefix: 'F-'}, health-check: {enable: true, url: "
        "'https://t.example/'}}\n"
        "  remote: {type: http, url: 'https://sub.example/x'}\n"
        "  inline: {type: inline, payload: [{name: in-1, type: http, server: 1.1.1.1, port: 80}]}\n"
        "  missing: {type: file, path: nothing.yaml}\n"
        "rule-providers:\n"
        "  ads: {type: file, behavior: domain, format: text, path: rules/ads.txt}\n"
        "  inl: {type: inline, behavior: classical, payload: ['DOMAIN,a.example', 'DOMAIN,b.example']}\n"
        "  far: {type: http, behavior: ipcidr, url: 'https://r.example/cidr.mrs', format: mrs}\n",
        ctx);
    const Profile& p = loaded.profile;
    ASSERT_EQ(p.proxyProviders.size(), 4u);
    // The indexes below rely on providers keeping the order of the profile: file-sub, remote,
    // inline, missing. Sorting by name would put inline and missing before remote.
    const ProxyProviderDef& file = p.proxyProviders[0];
    EXPECT_EQ(file.vehicle, "File");
    ASSERT_EQ(file.proxies.size(), 1u);
    // The override prefix changes the name the node is known by, so us-1 becomes F-us-1, while
    // providerName still leads back to the provider.
    EXPECT_EQ(file.proxies[0].name, "F-us-1");
    EXPECT_EQ(file.proxies[0].providerName, "file-sub");
    EXPECT_EQ(file.healthCheckUrl, "https://t.example/");
    const ProxyProviderDef& remote = p.proxyProviders[1];
    EXPECT_EQ(remote.vehicle, "HTTP");
    // The http provider gives no path of its own, so one is made up under proxies/ in the home
    // directory. The file name is left open here; only the directory is checked.
    EXPECT_EQ(remote.path.rfind(dir.path().toStdString() + "/proxies/", 0), 0u);
    ASSERT_EQ(remote.proxies.size(), 2u); // simulated, no file was downloaded
    EXPECT_EQ(remote.proxies[0].name, "remote 01");
    EXPECT_EQ(p.proxyProviders[2].proxies.at(0).name, "in-1");
    // A provider file that cannot be found does not reject the profile. The provider stays in the
    // list without nodes, and a single warning names the file.
    EXPECT_TRUE(p.proxyProviders[3].proxies.empty());
    ASSERT_EQ(loaded.warnings.size(), 1u);
    EXPECT_NE(loaded.warnings[0].find("nothing.yaml"), std::string::npos);

    ASSERT_EQ(p.ruleProviders.size(), 3u);
    EXPECT_EQ(p.ruleProviders[0].ruleCount, 2);
    EXPECT_EQ(p.ruleProviders[0].format, "TextRule");
    EXPECT_EQ(p.ruleProviders[1].ruleCount, 2);
    // An inline provider has no file and the profile sets no format for it, so the format is
    // empty, not a default such as "TextRule".
    EXPECT_EQ(p.ruleProviders[1].format, "");
    EXPECT_EQ(p.ruleProviders[1].behavior, "Classical");
    // This provider has a URL and no local rules, so there is no exact number to expect, just a
    // count above zero.
    EXPECT_GT(p.ruleProviders[2].ruleCount, 0);
    EXPECT_EQ(p.ruleProviders[2].format, "MrsRule");
}
