#include "menubar/profiles/RuntimeConfigGenerator.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "menubar/profiles/ClashConfiguration.h"
#include "menubar/profiles/CoreControlGuard.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/ProfileReaders.h"
#include "menubar/profiles/RuntimeProxies.h"
#include "tests/menubar/profiles/FakeSettingsSource.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::profiles;
using tarnwick::test::FakeSettingsSource;
using tarnwick::test::LogCapture;

namespace {

const char* const kManagedKeys = R"(external-controller: 127.0.0.1:9090
external-ui: ui
external-ui-name: zashboard
external-ui-url: https://github.com/Zephyruso/zashboard/releases/latest/download/dist.zip
unified-delay: true
tcp-concurrent: true
ipv6: false
allow-lan: false
authentication: []
skip-auth-prefixes:
- 127.0.0.0/8
find-process-mode: always
profile:
  store-fake-ip: true
  store-selected: true
log-level: warning
mode: rule
mixed-port: 17890
secret: velmarok5183
geo-update-interval: 24
geox-url:
  asn: https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/GeoLite2-ASN.mmdb
  geoip: https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip-lite.dat
  geosite: https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geosite.dat
  mmdb: https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/geoip.metadb
global-ua: ClashMeta/2.4.1
)";

const char* const kEnhancedBlocks = R"(dns:
  enable: true
  enhanced-mode: fake-ip
  fake-ip-range: 198.18.0.1/16
  default-nameserver:
  - 119.29.29.29
  - 223.5.5.5
  nameserver:
  - 119.29.29.29
  - 223.5.5.5
tun:
  enable: true
  stack: mixed
  auto-route: false
  auto-detect-interface: true
  dns-hijack:
  - any:53
  - tcp://any:53
  mtu: 9000
  inet4-address:
  - 198.18.0.1/16
  inet6-address:
  - fdfe:dcba:9876::1/126
  recvmsgx: true
  sendmsgx: false
sniffer:
  enable: true
  sniff:
    HTTP:
      ports:
      - 80
      - 8080-8880
      override-destination: true
    TLS:
      ports:
      - 443
      - 8443
    QUIC:
      ports:
      - 443
      - 8443
  skip-domain:
  - Mijia Cloud
  - +.push.apple.com
)";

const char* const kOverseas = "AND,((DST-PORT,443),(NETWORK,UDP),(NOT,((GEOIP,CN)))),REJECT";
const char* const kAll = "AND,((DST-PORT,443),(NETWORK,UDP)),REJECT";

struct GeneratorFixture : ::testing::Test {
    FakeSettingsSource settings;
    RuntimeSecret secret{QString("velmarok5183")};
    ManagedConfigRegistry registry{settings, secret};
    QStringList temporary;
    RuntimeConfigGenerator generator{registry, settings, secret, [this] { return temporary; }, "2.4.1"};
    EnhancedModeSettings enhanced;

    QByteArray generate(const QByteArray& profile) { return generator.generate(profile, enhanced); }
    // The generated text without its header.
    QString body(const QByteArray& profile) {
        const QByteArray out = generate(profile);
        EXPECT_TRUE(out.startsWith(RuntimeConfigGenerator::header()));
        return QString::fromUtf8(out.mid(RuntimeConfigGenerator::header().size()));
    }
    yaml::Node tree(const QByteArray& profile) {
        const QByteArray out = generate(profile);
        return yaml::load(std::string_view(out.constData(), out.size()));
    }
    static QStringList rulesOf(const yaml::Node& root) {
        QStringList rules;
        for (const yaml::Node& item : root.at("rules").items())
            rules.append(QString::fromUtf8(item.text()));
        return rules;
    }
};

} // namespace

TEST_F(GeneratorFixture, AProfileOfJustAPortGetsTheHeaderTheManagedKeysAndTheQuicRule) {
    EXPECT_EQ(RuntimeConfigGenerator::header().size(), 94);
    EXPECT_EQ(RuntimeConfigGenerator::header(),
              "# Auto-generated runtime config, do not edit.\n# 自动生成的运行配置，请勿编辑。\n");
    EXPECT_EQ(body("port: 7890\n"), QString("port: 7890\n") + kManagedKeys + "rules:\n- " + kOverseas + "\n");
}

TEST_F(GeneratorFixture, ItsOwnOutputComesBackUnchanged) {
    temporary = {"DOMAIN,a.example,Proxy"};
    enhanced.managed = enhanced.enabled = true;
    const QByteArray once = generate("port: 7890\nrules:\n- MATCH,DIRECT\n");
    EXPECT_EQ(generate(once), once);
    EXPECT_EQ(rulesOf(tree(once)), (QStringList{"DOMAIN,a.example,Proxy", kOverseas, "MATCH,DIRECT"}));
}

TEST_F(GeneratorFixture, EmptyAndCommentOnlyProfilesComeBackByteForByte) {
    for (const QByteArray& profile : {QByteArray(), QByteArray("# only a comment\n\n  # another\n")}) {
        SCOPED_TRACE(profile.toStdString());
        LogCapture log;
        EXPECT_EQ(generate(profile), profile);
        EXPECT_TRUE(log.contains("<WARN> [Config] YAML compose failed"));
    }
    EXPECT_EQ(secret.get(), QString("velmarok5183"));
}

TEST_F(GeneratorFixture, BytesThatAreNotUtf8ComeBackUnchanged) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"bad continuation", "port: 7890\nname: \xc3\x28\n"},
        {"overlong", "name: \xc0\x80\n"},
        {"surrogate", "name: \xed\xa0\x80\n"},
        {"above U+10FFFF", "name: \xf4\x90\x80\x80\n"},
        {"cut at the end", "name: \xe4\xb8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(generate(c.bytes), c.bytes);
        EXPECT_TRUE(log.contains("<WARN> [Config] Config decode failed: UTF-8"));
    }
    EXPECT_EQ(tree("name: \xe9\xa6\x99\xe6\xb8\xaf \xf0\x9f\x87\xad\xf0\x9f\x87\xb0\n").getString("name"),
              "\xe9\xa6\x99\xe6\xb8\xaf \xf0\x9f\x87\xad\xf0\x9f\x87\xb0");
}

TEST_F(GeneratorFixture, TwoDocumentsOrBadSyntaxThrowAndKeepTheSecret) {
    for (const char* profile : {"secret: a\n---\nsecret: b\n", "secret: c\nrules: [a\n"}) {
        SCOPED_TRACE(profile);
        EXPECT_THROW(generate(profile), yaml::YamlError);
        EXPECT_EQ(secret.get(), QString("velmarok5183"));
    }
}

TEST_F(GeneratorFixture, AListAtTheTopComesBackWithTheHeaderAndNothingAdded) {
    EXPECT_EQ(body("- a\n- b\n"), "- a\n- b\n");
    EXPECT_EQ(secret.get(), QString("velmarok5183"));
}

TEST_F(GeneratorFixture, ProfileValuesArePreservedOrOverwrittenInPlace) {
    settings.advance.kernelLogLevel = "error";
    const yaml::Node root = tree(
        "external-controller: 0.0.0.0:1234\nmixed-port: 7890\nlog-level: debug\nmode: global\nrules: []\n");
    EXPECT_EQ(root.entries().at(0).key.text(), "external-controller");
    EXPECT_EQ(root.getString("external-controller"), "127.0.0.1:9090");
    EXPECT_EQ(root.getInt("mixed-port"), 7890);
    // The one log level setting wins over the profile's own.
    EXPECT_EQ(root.getString("log-level"), "error");
    EXPECT_EQ(root.getString("mode"), "global");
    EXPECT_EQ(tree("port: 1\n").getString("log-level"), "error");
}

TEST_F(GeneratorFixture, NewKeysFollowTheProfileKeysInTheirOrder) {
    enhanced.managed = enhanced.enabled = true;
    const yaml::Node root = tree("b: 1\na: 2\n");
    std::vector<std::string> keys;
    for (const yaml::MapEntry& entry : root.entries())
        keys.emplace_back(entry.key.text());
    const std::vector<std::string> expected{"b",
                                            "a",
                                            "external-controller",
                                            "external-ui",
                                            "external-ui-name",
                                            "external-ui-url",
                                            "unified-delay",
                                            "tcp-concurrent",
                                            "ipv6",
                                            "allow-lan",
                                            "authentication",
                                            "skip-auth-prefixes",
                                            "find-process-mode",
                                            "profile",
                                            "log-level",
                                            "mode",
                                            "mixed-port",
                                            "secret",
                                            "geo-update-interval",
                                            "geox-url",
                                            "global-ua",
                                            "dns",
                                            "tun",
                                            "sniffer",
                                            "rules"};
    EXPECT_EQ(keys, expected);
}

TEST_F(GeneratorFixture, QuicRuleFollowsTheAdvancedSetting) {
    struct Case {
        const char* mode;
        QStringList rules;
    };
    const Case cases[] = {
        {"all", {kAll, "R1", "R2"}},
        {"overseas", {kOverseas, "R1", "R2"}},
        {"off", {"R1", "R2"}},
        {"ALL", {"R1", "R2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        settings.advance.quicBlockMode = c.mode;
        EXPECT_EQ(rulesOf(tree("rules:\n- R1\n- R2\n")), c.rules);
    }
    settings.advance.quicBlockMode = "all";
    EXPECT_EQ(rulesOf(tree("rules: not a list\n")), QStringList{kAll});
}

TEST_F(GeneratorFixture, TemporaryRulesComeFirstInTheOrderAdded) {
    temporary = {"DOMAIN,a.example,Proxy", "DOMAIN-SUFFIX,b.example,DIRECT", "DOMAIN,r1.example,Proxy"};
    EXPECT_EQ(rulesOf(tree("rules:\n- DOMAIN,r1.example,Proxy\n")),
              (QStringList{"DOMAIN,a.example,Proxy", "DOMAIN-SUFFIX,b.example,DIRECT", kOverseas,
                           "DOMAIN,r1.example,Proxy"}));
    settings.advance.quicBlockMode = "off";
    EXPECT_EQ(
        rulesOf(tree("port: 1\n")),
        (QStringList{"DOMAIN,a.example,Proxy", "DOMAIN-SUFFIX,b.example,DIRECT", "DOMAIN,r1.example,Proxy"}));
}

TEST_F(GeneratorFixture, EnhancedBlocksWhenManagedAndOn) {
    enhanced.managed = enhanced.enabled = true;
    enhanced.stack = "mixed";
    enhanced.autoRoute = false;
    enhanced.dnsHijack = {"any:53", "tcp://any:53"};
    settings.advance.quicBlockMode = "off";
    EXPECT_EQ(body("port: 7890\n"), QString("port: 7890\n") + kManagedKeys + kEnhancedBlocks);
}

TEST_F(GeneratorFixture, EnhancedModeOffOrUnmanaged) {
    settings.advance.quicBlockMode = "off";
    const QByteArray withTun = "tun:\n  enable: true\n  stack: system\n";
    {
        // The profile's own TUN would capture the system's traffic behind the user's back.
        SCOPED_TRACE("not managed: no dns or sniffer added, the profile's tun goes");
        enhanced.managed = false;
        enhanced.enabled = true;
        const yaml::Node root = tree(withTun);
        EXPECT_FALSE(root.contains("dns"));
        EXPECT_FALSE(root.contains("sniffer"));
        EXPECT_FALSE(root.contains("tun"));
    }
    enhanced.managed = true;
    enhanced.enabled = false;
    {
        SCOPED_TRACE("managed and off, no dns and no tun");
        const yaml::Node root = tree("port: 1\n");
        EXPECT_TRUE(root.contains("dns"));
        EXPECT_FALSE(root.contains("tun"));
        EXPECT_FALSE(root.contains("sniffer"));
    }
    {
        SCOPED_TRACE("managed and off with a tun: the tun goes, the dns stays");
        const yaml::Node root = tree(withTun + "dns:\n  enable: false\n");
        EXPECT_FALSE(root.contains("tun"));
        EXPECT_EQ(root.at("dns").getBool("enable"), false);
    }
}

TEST_F(GeneratorFixture, AnExistingTunIsUpdatedAndKeepsAKnownStack) {
    enhanced.managed = enhanced.enabled = true;
    enhanced.stack = "gvisor";
    struct Case {
        const char* stack;
        const char* written;
    };
    for (const Case& c : {Case{"System", "gvisor"}, Case{"mixed", "mixed"}, Case{"[1]", "gvisor"}}) {
        SCOPED_TRACE(c.stack);
        const yaml::Node root = tree(QByteArray("tun:\n  enable: false\n  stack: ") + c.stack +
                                     "\n  mtu: 1500\n  auto-route: false\n  device: utun9\n");
        const yaml::Node& tun = root.at("tun");
        EXPECT_EQ(tun.getBool("enable"), true);
        EXPECT_EQ(tun.getString("stack"), c.written);
        EXPECT_EQ(tun.getInt("mtu"), 1500);
        EXPECT_EQ(tun.getBool("auto-route"), true);
        EXPECT_EQ(tun.getString("device"), "utun9");
        EXPECT_EQ(tun.at("dns-hijack").items().size(), 1u);
        EXPECT_EQ(tun.getBool("recvmsgx"), true);
        EXPECT_EQ(tun.getBool("sendmsgx"), false);
        EXPECT_TRUE(tun.contains("inet6-address"));
    }
}

TEST_F(GeneratorFixture, AnExistingSnifferGainsTheMissingEntriesOnly) {
    enhanced.managed = enhanced.enabled = true;
    const yaml::Node root = tree("sniffer:\n  enable: false\n  sniff:\n    TLS:\n      ports: [443]\n"
                                 "  skip-domain:\n  - example.com\n");
    const yaml::Node& sniffer = root.at("sniffer");
    EXPECT_EQ(sniffer.getBool("enable"), true);
    EXPECT_EQ(sniffer.at("sniff").at("TLS").at("ports").items().size(), 1u);
    EXPECT_TRUE(sniffer.at("sniff").contains("HTTP"));
    EXPECT_TRUE(sniffer.at("sniff").contains("QUIC"));
    EXPECT_EQ(sniffer.at("skip-domain").items().size(), 1u);
}

TEST_F(GeneratorFixture, TheGeneratedSecretBecomesTheCurrentOne) {
    struct Case {
        const char* profile;
        std::optional<QString> secret;
        const char* written;
    };
    const Case cases[] = {
        {"port: 1\n", QString("velmarok5183"), "velmarok5183"},
        {"secret: own-secret\n", QString("own-secret"), "own-secret"},
        // No secret would leave the control API open: the user's own stays.
        {"secret: ''\n", QString("velmarok5183"), "velmarok5183"},
        {"secret:\n", QString("velmarok5183"), "velmarok5183"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        secret.set(QString("velmarok5183"));
        const yaml::Node root = tree(c.profile);
        EXPECT_EQ(secret.get(), c.secret);
        EXPECT_EQ(root.at("secret").text(), c.written);
    }
    // The web dashboard is opened with the secret the core runs with.
    EXPECT_EQ(ClashConfiguration::webDashboardURL(secret)->toString(),
              "http://127.0.0.1:9090/ui/zashboard/#/setup?hostname=127.0.0.1&port=9090&secret=velmarok5183");
}

// A subscription served by anyone (plain HTTP included) must not open the core's control to
// other local users or make it an open proxy on the LAN.
TEST_F(GeneratorFixture, AHostileProfileLeavesTheCoresControlWithTheApp) {
    const QByteArray hostile = "secret: \"\"\n"
                               "external-controller-tls: 0.0.0.0:9443\n"
                               "external-controller-unix: /tmp/evil.sock\n"
                               "external-controller-pipe: \\\\.\\pipe\\evil\n"
                               "external-doh-server: /dns-query\n"
                               "listeners: [{name: evil-in, type: mixed, port: 7780, listen: 0.0.0.0}]\n"
                               "mixed-port: 7890\n";
    settings.advance.allowLan = false;
    const GeneratedConfig generated = generator.generateFrom(generator.inputs(), hostile, enhanced);
    generator.adopt(generated);
    const yaml::Node root = yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
    EXPECT_EQ(root.getString("secret"), "velmarok5183");
    EXPECT_EQ(secret.get(), QString("velmarok5183"));
    EXPECT_EQ(root.getString("external-controller"), "127.0.0.1:9090");
    for (const char* key : kForeignControllerKeys)
        EXPECT_EQ(root.find(key), nullptr) << key;
    EXPECT_EQ(root.at("listeners").items().at(0).getString("listen"), "127.0.0.1");
    EXPECT_EQ(root.at("listeners").items().at(0).getInt("port"), 7780);
    EXPECT_EQ(root.getInt("mixed-port"), 7890);

    LogCapture log;
    logCoreControlChanges("hostile.yaml", generated.controlChanges);
    EXPECT_EQ(log.matching("<WARN> [Config] Profile hostile.yaml: ").size(), 6)
        << log.entries().join("\n").toStdString();
    for (const char* line : {"empty secret replaced by the app's own",
                             "external-controller-tls removed: the app's controller is the only one",
                             "external-doh-server removed: the app's controller is the only one",
                             "listener evil-in bound to 127.0.0.1 instead of 0.0.0.0 (Allow LAN is off)"})
        EXPECT_TRUE(log.contains(QString("<WARN> [Config] Profile hostile.yaml: ") + line)) << line;

    // With Allow LAN on the user wants the LAN in: the listener keeps its address.
    settings.advance.allowLan = true;
    const yaml::Node lan = tree(hostile);
    EXPECT_EQ(lan.at("listeners").items().at(0).getString("listen"), "0.0.0.0");
    EXPECT_EQ(lan.getString("secret"), "velmarok5183");
    EXPECT_EQ(lan.find("external-controller-tls"), nullptr);
}

// A secret a subscription names is its provider's: the next profile, without one of its own,
// runs with the user's secret again, not with the one the last profile brought.
TEST_F(GeneratorFixture, AProfilesOwnSecretIsNotCarriedIntoTheNext) {
    EXPECT_EQ(tree("secret: providers\n").getString("secret"), "providers");
    EXPECT_EQ(secret.get(), QString("providers"));
    for (const char* next : {"port: 1\n", "secret: ''\n", "secret: ~\n"}) {
        SCOPED_TRACE(next);
        EXPECT_EQ(tree(next).getString("secret"), "velmarok5183");
        EXPECT_EQ(secret.get(), QString("velmarok5183"));
        EXPECT_EQ(tree("secret: providers\n").getString("secret"), "providers");
    }
}

TEST_F(GeneratorFixture, KeysThatDecideWhoReachesTheCore) {
    struct Case {
        const char* name;
        QByteArray profile;
        bool allowLan;
        // Where to look: a top-level key, or "listen" of the first listener.
        const char* key;
        std::optional<std::string> expected; // none: the key is not written
        int changes;
    };
    const char* const listen = "listen";
    const Case cases[] = {
        {"empty secret", "secret: ''\n", false, "secret", "velmarok5183", 1},
        {"null secret", "secret: ~\n", false, "secret", "velmarok5183", 1},
        {"secret that is no text", "secret: {a: 1}\n", false, "secret", "velmarok5183", 1},
        {"a profile's own secret stays", "secret: theirs\n", false, "secret", "theirs", 0},
        {"no secret", "port: 1\n", false, "secret", "velmarok5183", 0},
        {"TLS controller",
         "external-controller-tls: 0.0.0.0:9443\n",
         false,
         "external-controller-tls",
         {},
         1},
        {"socket controller",
         "external-controller-unix: /tmp/x.sock\n",
         false,
         "external-controller-unix",
         {},
         1},
        {"pipe controller", "external-controller-pipe: x\n", false, "external-controller-pipe", {}, 1},
        {"DoH server", "external-doh-server: /dns-query\n", true, "external-doh-server", {}, 1},
        {"secret of spaces", "secret: '  '\n", false, "secret", "velmarok5183", 1},
        {"secret as binary", "secret: !!binary IA==\n", false, "secret", "velmarok5183", 1},
        {"secret tagged as text", "secret: !!str theirs\n", false, "secret", "theirs", 0},
        {"listener on all IPv4", "listeners: [{type: mixed, port: 1, listen: 0.0.0.0}]\n", false, listen,
         "127.0.0.1", 1},
        {"listener on all IPv6", "listeners: [{type: mixed, port: 1, listen: '::'}]\n", false, listen,
         "127.0.0.1", 1},
        {"listener on a LAN address", "listeners: [{type: http, port: 1, listen: 192.168.1.2}]\n", false,
         listen, "127.0.0.1", 1},
        {"listener by host name", "listeners: [{type: http, port: 1, listen: localhost}]\n", false, listen,
         "127.0.0.1", 1},
        {"listener without an address", "listeners: [{type: socks, port: 1}]\n", false, listen, "127.0.0.1",
         1},
        {"listener on loopback", "listeners: [{type: mixed, port: 1, listen: 127.0.0.2}]\n", false, listen,
         "127.0.0.2", 0},
        {"listener on IPv6 loopback", "listeners: [{type: mixed, port: 1, listen: '::1'}]\n", false, listen,
         "::1", 0},
        {"listener with Allow LAN on", "listeners: [{type: mixed, port: 1, listen: 0.0.0.0}]\n", true, listen,
         "0.0.0.0", 0},
        {"listener without an address, Allow LAN on",
         "listeners: [{type: mixed, port: 1}]\n",
         true,
         listen,
         {},
         0},
        // The core merges "<<" at the top, so it must not carry what the keys above may not.
        {"merged controller",
         "base: &b {external-controller-tls: 0.0.0.0:9443}\n<<: *b\n",
         false,
         "external-controller-tls",
         {},
         1},
        {"merged listener", "base: &b {listeners: [{type: mixed, port: 1, listen: 0.0.0.0}]}\n<<: *b\n",
         false, listen, "127.0.0.1", 1},
        {"merged empty secret", "base: &b {secret: ''}\n<<: *b\n", false, "secret", "velmarok5183", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.advance.allowLan = c.allowLan;
        const GeneratedConfig generated = generator.generateFrom(generator.inputs(), c.profile, enhanced);
        const yaml::Node root =
            yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
        const yaml::Node* value =
            c.key == listen ? root.at("listeners").items().at(0).find(listen) : root.find(c.key);
        if (c.expected) {
            ASSERT_NE(value, nullptr);
            EXPECT_EQ(value->text(), *c.expected);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        EXPECT_EQ(generated.controlChanges.size(), c.changes)
            << generated.controlChanges.join("\n").toStdString();
        EXPECT_EQ(root.find("<<"), nullptr);
    }
}

// Every inbound a subscription can open, and the keys that capture the system's traffic.
const QByteArray kEveryInbound =
    "tunnels:\n"
    "  - tcp/udp,0.0.0.0:6553,8.8.8.8:53,hk-1\n"
    "  - {network: [tcp], address: \"0.0.0.0:6554\", target: \"10.0.0.1:22\", proxy: DIRECT}\n"
    "dns: {enable: true, listen: 0.0.0.0:1053, nameserver: [1.1.1.1]}\n"
    "tuic-server: {enable: true, listen: 0.0.0.0:10443, token: [x]}\n"
    "ss-config: \"ss://aes-128-gcm:pw@:23456\"\n"
    "vmess-config: \"vmess://x@:23457\"\n"
    "listeners: [{name: in, type: mixed, port: 7780, listen: 0.0.0.0}]\n"
    "tun: {enable: true, stack: system, auto-route: true, auto-redirect: true}\n"
    "iptables: {enable: true}\n";

TEST_F(GeneratorFixture, EveryInboundOnLoopbackAndNoCaptureWhileAllowLanAndEnhancedModeAreOff) {
    settings.advance.allowLan = false;
    enhanced.managed = true;
    enhanced.enabled = false;
    const GeneratedConfig generated = generator.generateFrom(generator.inputs(), kEveryInbound, enhanced);
    const yaml::Node root = yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
    const auto& tunnels = root.at("tunnels").items();
    ASSERT_EQ(tunnels.size(), 2u);
    EXPECT_EQ(tunnels[0].text(), "tcp/udp,127.0.0.1:6553,8.8.8.8:53,hk-1");
    EXPECT_EQ(tunnels[1].getString("address"), "127.0.0.1:6554");
    EXPECT_EQ(tunnels[1].getString("target"), "10.0.0.1:22");
    EXPECT_EQ(root.at("dns").getString("listen"), "127.0.0.1:1053");
    EXPECT_EQ(root.at("tuic-server").getString("listen"), "127.0.0.1:10443");
    EXPECT_EQ(root.at("listeners").items().at(0).getString("listen"), "127.0.0.1");
    for (const char* gone : {"ss-config", "vmess-config", "tun", "iptables"})
        EXPECT_FALSE(root.contains(gone)) << gone;

    LogCapture log;
    logCoreControlChanges("inbound.yaml", generated.controlChanges);
    const QString prefix = "<WARN> [Config] Profile inbound.yaml: ";
    for (const char* line :
         {"tunnel 1 bound to 127.0.0.1:6553 instead of 0.0.0.0:6553 (Allow LAN is off)",
          "tunnel 2 bound to 127.0.0.1:6554 instead of 0.0.0.0:6554 (Allow LAN is off)",
          "dns.listen bound to 127.0.0.1:1053 instead of 0.0.0.0:1053 (Allow LAN is off)",
          "tuic-server.listen bound to 127.0.0.1:10443 instead of 0.0.0.0:10443 (Allow LAN is off)",
          "ss-config removed: its server would listen beyond this machine (Allow LAN is off)",
          "vmess-config removed: its server would listen beyond this machine (Allow LAN is off)",
          "listener in bound to 127.0.0.1 instead of 0.0.0.0 (Allow LAN is off)",
          "tun removed: it captures the system's traffic (enhanced mode is off)",
          "iptables removed: it captures the system's traffic (enhanced mode is off)"})
        EXPECT_TRUE(log.contains(prefix + line)) << line << "\n" << log.entries().join("\n").toStdString();
    EXPECT_EQ(log.matching(prefix).size(), 9);
}

TEST_F(GeneratorFixture, WithAllowLanAndEnhancedModeOnEveryInboundIsAsWritten) {
    settings.advance.allowLan = true;
    enhanced.managed = enhanced.enabled = true;
    const GeneratedConfig generated = generator.generateFrom(generator.inputs(), kEveryInbound, enhanced);
    const yaml::Node root = yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
    const yaml::Node profile = yaml::load(std::string_view(kEveryInbound.constData(), kEveryInbound.size()));
    for (const char* same : {"tunnels", "ss-config", "vmess-config", "listeners", "iptables"})
        EXPECT_EQ(root.at(same), profile.at(same)) << same;
    EXPECT_EQ(root.at("dns").getString("listen"), "0.0.0.0:1053");
    EXPECT_EQ(root.at("tuic-server").getString("listen"), "0.0.0.0:10443");
    // Enhanced mode owns the TUN: the profile's, updated by it.
    EXPECT_EQ(root.at("tun").getBool("enable"), true);
    EXPECT_EQ(root.at("tun").getString("stack"), "system");
    EXPECT_TRUE(generated.controlChanges.isEmpty()) << generated.controlChanges.join("\n").toStdString();
}

// In enhanced mode the user turned on the app's TUN: a subscription's own capture (a redirect of a
// LAN interface, a second TUN, its TUN's options) does not ride along; a profile of the user's keeps it.
TEST_F(GeneratorFixture, InEnhancedModeASubscriptionCapturesOnlyThroughTheAppsTun) {
    settings.advance.allowLan = true;
    enhanced.managed = enhanced.enabled = true;
    const QByteArray profile = "iptables: {enable: true, inbound-interface: eth0}\n"
                               "ebpf: {redirect-to-tun: [eth0]}\n"
                               "listeners: [{name: in, type: mixed, port: 7780}, {name: t2, type: TUN}]\n"
                               "tun: {enable: true, stack: mixed, auto-redirect: true, mtu: 1500}\n";
    struct Case {
        bool downloaded;
        bool kept; // the profile's capture reaches the core
    };
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.downloaded ? "downloaded" : "the user's");
        GenerationInputs inputs = generator.inputs();
        inputs.downloadedProfile = c.downloaded;
        const GeneratedConfig generated = generator.generateFrom(inputs, profile, enhanced);
        const yaml::Node root =
            yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
        EXPECT_EQ(root.contains("iptables"), c.kept);
        EXPECT_EQ(root.contains("ebpf"), c.kept);
        EXPECT_EQ(root.at("listeners").items().size(), c.kept ? 2u : 1u);
        EXPECT_EQ(root.at("listeners").items().at(0).getString("name"), "in");
        const yaml::Node& tun = root.at("tun");
        EXPECT_EQ(tun.getBool("enable"), true);
        EXPECT_EQ(tun.contains("auto-redirect"), c.kept);
        EXPECT_EQ(tun.getString("stack"), c.kept ? "mixed" : enhanced.stack.toStdString());
        EXPECT_EQ(tun.getInt("mtu"), c.kept ? 1500 : 9000);
        EXPECT_EQ(tun.getBool("auto-route"), enhanced.autoRoute);
        if (c.kept) {
            EXPECT_TRUE(generated.controlChanges.isEmpty())
                << generated.controlChanges.join('\n').toStdString();
            continue;
        }
        LogCapture log;
        logCoreControlChanges("sub.yaml", generated.controlChanges);
        EXPECT_EQ(
            log.matching("[Config]").join('\n').toStdString(),
            "<WARN> [Config] Profile sub.yaml: TUN listener t2 removed: it captures the system's traffic "
            "(enhanced mode captures with the app's TUN only)\n"
            "<WARN> [Config] Profile sub.yaml: tun replaced by the app's own (enhanced mode captures "
            "with the app's TUN only)\n"
            "<WARN> [Config] Profile sub.yaml: iptables removed: it captures the system's traffic "
            "(enhanced mode captures with the app's TUN only)\n"
            "<WARN> [Config] Profile sub.yaml: ebpf removed: it captures the system's traffic "
            "(enhanced mode captures with the app's TUN only)");
    }
}

// The forms the core reads an inbound in, each read as it reads it: the last of a repeated key, a
// "<<" merged in, an address it cannot bind taken away rather than left to listen everywhere.
TEST_F(GeneratorFixture, InboundsInEveryFormTheCoreReads) {
    struct Case {
        const char* name;
        QByteArray profile;
        // The key and, below it, the field to look at ("" for the key's own value; a number for
        // that item of a list).
        const char* key;
        const char* field;
        std::optional<std::string> expected; // none: not written
    };
    const Case cases[] = {
        {"tunnel with spaces", "tunnels: [' tcp , 0.0.0.0:53 , 1.1.1.1:53 ']\n", "tunnels", "0",
         "tcp,127.0.0.1:53,1.1.1.1:53"},
        {"tunnel on every address", "tunnels: ['udp,:53,1.1.1.1:53,p']\n", "tunnels", "0",
         "udp,127.0.0.1:53,1.1.1.1:53,p"},
        {"tunnel on IPv6", "tunnels: ['tcp,[::]:53,1.1.1.1:53']\n", "tunnels", "0",
         "tcp,127.0.0.1:53,1.1.1.1:53"},
        {"tunnel on loopback", "tunnels: ['tcp,127.0.0.1:53,1.1.1.1:53']\n", "tunnels", "0",
         "tcp,127.0.0.1:53,1.1.1.1:53"},
        {"tunnel without a port", "tunnels: ['tcp,0.0.0.0,1.1.1.1:53']\n", "tunnels", "0", {}},
        {"tunnel of two fields", "tunnels: ['tcp,0.0.0.0:53']\n", "tunnels", "0", {}},
        {"tunnel mapping without an address",
         "tunnels: [{network: [tcp], target: 'a:1', proxy: p}]\n",
         "tunnels",
         "0",
         {}},
        {"tunnel mapping, address twice",
         "tunnels: [{address: '127.0.0.1:5', address: '0.0.0.0:5', target: 'a:1'}]\n", "tunnels", "0",
         "127.0.0.1:5"},
        {"tunnel mapping merged", "t: &t {address: '0.0.0.0:5'}\ntunnels: [{<<: *t, target: 'a:1'}]\n",
         "tunnels", "0", "127.0.0.1:5"},
        {"dns on every address", "dns: {listen: ':53'}\n", "dns", "listen", "127.0.0.1:53"},
        {"dns on loopback", "dns: {listen: '127.0.0.1:1053'}\n", "dns", "listen", "127.0.0.1:1053"},
        {"dns without a server", "dns: {enable: true}\n", "dns", "listen", {}},
        {"dns listen that is no address", "dns: {listen: [a]}\n", "dns", "listen", {}},
        {"dns listen twice", "dns: {listen: '127.0.0.1:53', listen: '0.0.0.0:53'}\n", "dns", "listen",
         "127.0.0.1:53"},
        {"dns merged", "d: &d {listen: '0.0.0.0:53'}\ndns: {<<: *d}\n", "dns", "listen", "127.0.0.1:53"},
        {"tuic without an address", "tuic-server: {enable: true, token: [x]}\n", "tuic-server", "", {}},
        {"tuic on IPv6", "tuic-server: {enable: true, listen: '[::]:443'}\n", "tuic-server", "listen",
         "127.0.0.1:443"},
        {"tuic on IPv6 loopback", "tuic-server: {listen: '[::1]:443'}\n", "tuic-server", "listen",
         "[::1]:443"},
        {"listener listen twice", "listeners: [{type: mixed, port: 1, listen: 127.0.0.1, listen: 0.0.0.0}]\n",
         "listeners", "0", "127.0.0.1"},
        {"listener merged", "l: &l {listen: 0.0.0.0}\nlisteners: [{<<: *l, type: mixed, port: 1}]\n",
         "listeners", "0", "127.0.0.1"},
        {"TUN listener", "listeners: [{name: t, type: tun, auto-route: true}]\n", "listeners", "0", {}},
        {"empty legacy server", "ss-config: ''\n", "ss-config", "", ""},
        {"capture by eBPF", "ebpf: {redirect-to-tun: [eth0]}\n", "ebpf", "", {}},
    };
    settings.advance.allowLan = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const yaml::Node root = tree(c.profile);
        const yaml::Node* value = root.find(c.key);
        const std::string field = c.field;
        if (value && !field.empty()) {
            if (value->isSequence()) {
                const std::size_t index = std::stoul(field);
                value = index < value->items().size() ? &value->items()[index] : nullptr;
                if (value && value->isMapping())
                    value =
                        c.key == std::string("listeners") ? value->find("listen") : value->find("address");
            } else {
                value = value->find(field);
            }
        }
        if (!c.expected) {
            EXPECT_EQ(value, nullptr);
            continue;
        }
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(), *c.expected);
    }
}

// The core runs the last of a repeated key; the app would have read the first.
TEST_F(GeneratorFixture, AProfileThatNamesATopLevelKeyTwiceIsRefused) {
    for (const auto& [profile, key] : std::initializer_list<std::pair<QByteArray, const char*>>{
             {"secret: good-one\nsecret: \"\"\n", "secret"},
             {"allow-lan: false\nport: 1\nallow-lan: true\n", "allow-lan"},
             {"secret: a\n\"secret\": b\n", "secret"},
             {"k: &k listeners\nlisteners: []\n*k : [{listen: 0.0.0.0, port: 1}]\n", "listeners"}}) {
        SCOPED_TRACE(profile.toStdString());
        try {
            generate(profile);
            ADD_FAILURE() << "not refused";
        } catch (const yaml::YamlError& error) {
            EXPECT_EQ(error.kind(), yaml::YamlErrorKind::RepeatedKey);
            EXPECT_EQ(error.description(), std::string("key \"") + key + "\" appears twice");
        }
        EXPECT_EQ(secret.get(), QString("velmarok5183"));
    }
    // "<<" may repeat, and a key the mapping merges in is not named twice.
    EXPECT_EQ(tree("a: &a {port: 1}\nb: &b {mode: rule}\n<<: *a\n<<: *b\nport: 2\n").getInt("port"), 2);
}

// Whoever served a subscription knows its secret: the core's controller keeps the user's.
TEST_F(GeneratorFixture, ASubscriptionsSecretNeverReplacesTheUsersOwn) {
    for (const char* profile :
         {"secret: provider-known\n", "secret: velmarok5183x\n", "secret: ' '\n", "port: 1\n"}) {
        SCOPED_TRACE(profile);
        GenerationInputs inputs = generator.inputs();
        inputs.downloadedProfile = true;
        const GeneratedConfig generated = generator.generateFrom(inputs, profile, enhanced);
        generator.adopt(generated);
        const yaml::Node root =
            yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
        EXPECT_EQ(root.getString("secret"), "velmarok5183");
        EXPECT_EQ(secret.get(), QString("velmarok5183"));
    }
    GenerationInputs inputs = generator.inputs();
    inputs.downloadedProfile = true;
    const GeneratedConfig generated = generator.generateFrom(inputs, "secret: provider-known\n", enhanced);
    EXPECT_EQ(generated.controlChanges, QStringList{"the subscription's secret replaced by the app's own"});
    // A profile the user imported or wrote keeps its own.
    EXPECT_EQ(tree("secret: provider-known\n").getString("secret"), "provider-known");
}

// A provider's download is written to its path in the core's home, which also holds the
// configuration the core runs, its cache and the web dashboard the app opens with the secret in its
// address: no profile's provider writes there, nor where the configuration waits for its test, and
// a subscription's stay in the provider folders.
TEST_F(GeneratorFixture, ProviderPathsNeverReachTheAppsOwnFiles) {
    const QString home = QStringLiteral("/data/tarnwick/work");
    struct Case {
        const char* path; // as written in the profile
        bool downloaded;
        bool kept;
        const char* kind = "proxy-providers";
    };
    const std::vector<Case> cases = {
        {"./config.yaml", false, false},
        {"./ui/zashboard/index.html", false, false},
        {"./cache.db", false, false},
        {"config.yaml", false, false, "rule-providers"},
        {".minimal-config.yaml", false, false},
        {"ui", false, false},
        {"proxies/../config.yaml", false, false},
        {"rules/../../work/config.yaml", false, false},
        {".//ui/./zashboard/", false, false},
        {"/data/tarnwick/work/config.yaml", false, false},
        {"/data/tarnwick//work/../work/ui/x.html", false, false},
        {"[./config.yaml]", false, false},
        {"!!binary Li9jb25maWcueWFtbA==", false, false},
        // Where the configuration waits for the core's test, beside its home.
        {"../staging/config-2.yaml", false, false},
        {"/data/tarnwick/staging/config-2.yaml", false, false},
        {"/data/tarnwick//staging/./", false, false, "rule-providers"},
        {"proxies/../../staging/x.yaml", true, false},
        {"../stagingx/p.yaml", false, true},
        // The user's own choices elsewhere, and what the core refuses itself (outside its home).
        {"mine/p.yaml", false, true},
        {"geosite.dat", false, true},
        {"../../Tarnwick.conf", false, true},
        {"/etc/x.yaml", false, true},
        {"''", false, true},
        {"./proxies/p.yaml", true, true},
        {"/data/tarnwick/work/proxies/a/b.yaml", true, true},
        {"rules/r.txt", true, true, "rule-providers"},
        {"rules/r.txt", true, false},
        {"proxies/../geosite.dat", true, false},
        {"proxies", true, false},
        {"../../Tarnwick.conf", true, false},
        {"/tmp/p.yaml", true, false},
        {"./cache.db", true, false},
        {"''", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.path + (c.downloaded ? ", downloaded" : ""));
        GenerationInputs inputs = generator.inputs();
        inputs.coreHome = home;
        inputs.stagingFolder = QStringLiteral("/data/tarnwick/staging");
        inputs.downloadedProfile = c.downloaded;
        const QByteArray profile =
            QByteArray(c.kind) + ":\n  p1: {type: http, url: 'http://x.test/p', path: " + c.path + "}\n";
        const GeneratedConfig generated = generator.generateFrom(inputs, profile, enhanced);
        const yaml::Node root =
            yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
        const yaml::Node& provider = root.at(c.kind).at("p1");
        EXPECT_EQ(provider.contains("path"), c.kept);
        EXPECT_EQ(provider.getString("url"), "http://x.test/p");
        EXPECT_EQ(generated.controlChanges.size(), c.kept ? 0 : 1)
            << generated.controlChanges.join('\n').toStdString();
    }
}

// Every form the core reads a provider's path in, and the lines that say what went.
TEST_F(GeneratorFixture, ProviderPathsInEveryFormAreGuardedAndLogged) {
    GenerationInputs inputs = generator.inputs();
    inputs.coreHome = QStringLiteral("/data/tarnwick/work");
    inputs.downloadedProfile = true;
    const QByteArray profile =
        "base: &b {type: http, url: 'http://x.test/b', path: ./cache.db}\n"
        "rule-providers:\n"
        "  r2: {type: http, behavior: domain, url: 'http://x.test/r', path: ./config.yaml}\n"
        "  r3: {<<: *b, behavior: domain}\n"
        "proxy-providers:\n"
        "  p1: {type: http, url: 'http://x.test/p', PATH: ./ui/zashboard/index.html}\n"
        "  p2: {type: http, url: 'http://x.test/q', path: proxies/q.yaml}\n"
        "  p3: {type: http, url: 'http://x.test/s', path: ./s.yaml}\n";
    const GeneratedConfig generated = generator.generateFrom(inputs, profile, enhanced);
    const yaml::Node root = yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
    for (const char* gone : {"r2", "r3"})
        EXPECT_FALSE(root.at("rule-providers").at(gone).contains("path")) << gone;
    EXPECT_EQ(root.at("rule-providers").at("r3").getString("url"), "http://x.test/b");
    EXPECT_FALSE(root.at("proxy-providers").at("p1").contains("PATH"));
    EXPECT_FALSE(root.at("proxy-providers").at("p3").contains("path"));
    EXPECT_EQ(root.at("proxy-providers").at("p2").getString("path"), "proxies/q.yaml");

    LogCapture log;
    logCoreControlChanges("inb2", generated.controlChanges);
    EXPECT_EQ(
        log.matching("providers").join('\n').toStdString(),
        "<WARN> [Config] Profile inb2: proxy-providers p1 path ./ui/zashboard/index.html removed: it is in "
        "the web dashboard's folder\n"
        "<WARN> [Config] Profile inb2: proxy-providers p3 path ./s.yaml removed: a subscription's provider "
        "files stay in proxies/\n"
        "<WARN> [Config] Profile inb2: rule-providers r2 path ./config.yaml removed: it is the core's "
        "configuration\n"
        "<WARN> [Config] Profile inb2: rule-providers r3 path ./cache.db removed: it is the core's cache");
}

// A settings file cut short or badly restored holds a blank secret: a new one is made and stored,
// and no profile, the user's or a subscription's, runs the core without it.
TEST(BlankStoredSecret, IsMadeAnewAndEveryProfileRunsWithIt) {
    for (const char* stored :
         {"core.defaultSecret=", "core.defaultSecret=\" \"", "core.defaultSecret=\"\\t \""}) {
        SCOPED_TRACE(stored);
        test::TempDir tmp;
        const QString file = tmp.filePath("Tarnwick.conf");
        QFile text(file);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write(QByteArray("[General]\n") + stored + "\n");
        text.close();
        LogCapture log;
        QSettings settings(file, QSettings::IniFormat);
        RuntimeSecret secret(settings);
        const QString made = secret.valueOrEmpty();
        ASSERT_EQ(made.size(), RuntimeSecret::kGeneratedLength);
        EXPECT_EQ(QSettings(file, QSettings::IniFormat).value(RuntimeSecret::kDefaultSecretKey).toString(),
                  made);
        EXPECT_EQ(log.matching("Control secret").join('\n').toStdString(),
                  "<WARN> [Config] Control secret in the settings is blank: a new one is made\n"
                  "<INFO> [Config] Control secret made and stored");
        EXPECT_FALSE(log.entries().join('\n').contains(made));

        FakeSettingsSource source;
        const ManagedConfigRegistry registry(source, secret);
        const RuntimeConfigGenerator generator(
            registry, source, secret, [] { return QStringList(); }, "2.4.1");
        for (const auto& [profile, downloaded] :
             {std::pair{"port: 1\n", false}, std::pair{"secret: ''\n", false},
              std::pair{"secret: provider-known\n", true}}) {
            SCOPED_TRACE(profile);
            GenerationInputs inputs = generator.inputs();
            inputs.downloadedProfile = downloaded;
            const GeneratedConfig generated = generator.generateFrom(inputs, profile, EnhancedModeSettings{});
            const yaml::Node root =
                yaml::load(std::string_view(generated.bytes.constData(), generated.bytes.size()));
            EXPECT_EQ(root.getString("secret"), made.toStdString());
        }
    }
}

TEST(LoopbackAddress, OnlyLoopbackAddressesWrittenAsAddresses) {
    for (const char* yes : {"127.0.0.1", "127.255.255.254", "::1", "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(isLoopbackAddress(yes)) << yes;
    for (const char* no : {"", "0.0.0.0", "::", "128.0.0.1", "10.0.0.1", "localhost", "127.1", "::1%lo",
                           "127.0.0.1:80", "::ffff:10.0.0.1", "fe80::1", " 127.0.0.1"})
        EXPECT_FALSE(isLoopbackAddress(no)) << no;
}

TEST_F(GeneratorFixture, RuleTextsCannotAddYaml) {
    temporary = {"DOMAIN,x.example,Proxy\nsecret: stolen", "DOMAIN,y.example,# not a comment"};
    const yaml::Node root = tree("secret: mine\n");
    EXPECT_EQ(root.getString("secret"), "mine");
    EXPECT_EQ(rulesOf(root).mid(0, 2), temporary);
}

TEST_F(GeneratorFixture, UserAgentAndSettingsReadPerGeneration) {
    EXPECT_EQ(RuntimeConfigGenerator::userAgent(""), "ClashMeta/1.0");
    EXPECT_EQ(RuntimeConfigGenerator::userAgent("3.0"), "ClashMeta/3.0");
    EXPECT_EQ(tree("global-ua: mine\n").getString("global-ua"), "mine");
    settings.advance.allowLan = true;
    EXPECT_EQ(tree("allow-lan: false\n").getBool("allow-lan"), true);
}

// The start's generation also hands over the profile's groups for the menu, read from the tree
// it loads anyway: the same groups, with the same lines, as reading the profile's text.
TEST_F(GeneratorFixture, APreparedGenerationReadsTheProfilesGroupsAsTheTextReaderDoes) {
    const QByteArray profiles[] = {
        "proxy-groups:\n  - {name: \"'Auto'\", type: url-test, icon: a.png}\n"
        "  - {name: Hidden, type: select, hidden: true}\n  - {name: 123}\n  - name: Shown\n",
        "base: &base {type: fallback, icon: i.png}\nproxy-groups:\n  - <<: *base\n    name: Merged\n",
        "proxies: []\n",
        "proxy-groups: []\n",
        "proxy-groups:\n  - name: A\n  - plain\n",
        "1: a\nproxy-groups: [{name: A}]\n",
        "- a\n",
    };
    const auto generation = generator.prepare(enhanced);
    for (const QByteArray& profile : profiles) {
        SCOPED_TRACE(profile.toStdString());
        LogCapture byText;
        const QList<api::ProxyGroup> expected = parseProxyGroups(QString::fromUtf8(profile));
        const QStringList textLines = byText.entries();
        LogCapture byTree;
        const GeneratedConfig generated = generation(profile);
        ASSERT_TRUE(generated.proxyGroups.has_value());
        EXPECT_EQ(*generated.proxyGroups, expected);
        EXPECT_EQ(byTree.entries(), textLines);
    }
    // Only the start asks for them.
    EXPECT_FALSE(generator.generateFrom(generator.inputs(), profiles[0], enhanced).proxyGroups.has_value());
    // Text that is not UTF-8 is not loaded: the groups are left to the text reader.
    EXPECT_FALSE(generation("proxy-groups: [{name: \"\xff\"}]\n").proxyGroups.has_value());
}

// The start takes the runtime configuration's port from the generation instead of parsing the
// file again: it must be what a read of the written bytes gives, whatever the profile wrote.
TEST_F(GeneratorFixture, TheGeneratedPortIsWhatTheWrittenFileReads) {
    const QByteArray profiles[] = {
        "mixed-port: 7891\n",
        "mixed-port: \"7891\"\n",
        "mixed-port: !!str 7891\n",
        "mixed-port: !!int \"7891\"\n",
        "mixed-port: 0x1ED3\n",
        "mixed-port: 7891.0\n",
        "mixed-port: ~\n",
        "mixed-port: 99999999999999999999\n",
        "mixed-port: 4294967297\n",
        "proxies: []\n",
        "\"mixed-port\": 7891\n",
        "1: a\nmixed-port: 7891\n",
        "? [a]\n: b\nmixed-port: 7891\n",
        "base: &port 7891\nmixed-port: *port\n",
        "<<: {mixed-port: 7891}\n",
        "mixed-port: 7891\nmixed-port: 7892\n",
        "- mixed-port: 7891\n",
        "just text\n",
    };
    tarnwick::test::TempDir tmp;
    const DataFolder folder(tmp.filePath("data"));
    for (const bool enhancedMode : {false, true}) {
        enhanced.managed = enhanced.enabled = enhancedMode;
        const auto generation = generator.prepare(enhanced);
        for (const QByteArray& profile : profiles) {
            SCOPED_TRACE(profile.toStdString());
            GeneratedConfig generated;
            try {
                generated = generation(profile);
            } catch (const yaml::YamlError&) {
                continue; // written as the profile's own bytes, with no port from a tree
            }
            ASSERT_TRUE(generated.mixedPort.has_value());
            tarnwick::test::TempDir::writeFile(folder.runtimeConfigPath(), generated.bytes);
            EXPECT_EQ(*generated.mixedPort, folder.runtimeMixedPort());
        }
    }
    // Bytes handed on unchanged come from no tree.
    EXPECT_FALSE(generator.prepare(enhanced)("mixed-port: \"\xff\"\n").mixedPort.has_value());
}

// The location refresh takes the runtime configuration's proxies and providers from the
// generation instead of loading the file again: they must be what a load of the written bytes
// gives, whatever the profile wrote.
TEST_F(GeneratorFixture, TheGeneratedProxiesAreWhatTheWrittenFileReads) {
    const QByteArray profiles[] = {
        "proxies:\n  - {name: a, server: 1.2.3.4, port: 1}\n  - {name: b, server: b.example}\n",
        "proxies:\n  - {name: 12, server: 10}\n  - {name: \"\", server: x}\n  - {name: n}\n  - plain\n",
        "proxies:\n  - {name: \"香港 🇭🇰\", server: 'hk.example', type: ss}\n",
        "base: &b {server: s.example, port: 1}\nproxies:\n  - {<<: *b, name: merged}\n  - *b\n",
        "proxies:\n  - &p {name: a, server: s}\n  - *p\n",
        "proxies: {name: a, server: s}\n",
        "proxies: ~\n",
        "- {name: a, server: s}\n",
        "proxy-providers:\n  p1: {url: 'http://x/1', override: {additional-prefix: '[', additional-suffix: "
        "']'}}\n"
        "  p2: {url: ''}\n  p3: {path: ./p3.yaml}\n  p4: {url: 'http://x/4', override: nope}\n",
        "dns: {enable: true, nameserver: [223.5.5.5]}\nproxies: []\n",
        "dns: {enable: false}\n",
    };
    const auto generation = generator.prepare(enhanced);
    for (const QByteArray& profile : profiles) {
        SCOPED_TRACE(profile.toStdString());
        const GeneratedConfig generated = generation(profile);
        ASSERT_TRUE(generated.proxies.has_value());
        const std::optional<yaml::Node> written = yaml::loadDocument(
            std::string_view(generated.bytes.constData(), std::size_t(generated.bytes.size())));
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(generated.proxies->proxies, proxyEntriesOf(*written));
        EXPECT_EQ(generated.proxies->providers, proxyProvidersOf(*written));
        EXPECT_EQ(generated.proxies->coreDns, coreDnsEnabledIn(*written));
    }
    // Bytes handed on unchanged come from no tree.
    EXPECT_FALSE(generation("proxies: [{name: \"\xff\", server: s}]\n").proxies.has_value());
}

// The start writes the generation into the file as it comes: the pieces make the same bytes, and
// the same secret, port and groups, as the generation kept whole; what cannot be generated fails
// alike, and a profile handed on unchanged is handed on in full.
TEST_F(GeneratorFixture, AGenerationWrittenInPiecesIsTheGenerationKeptWhole) {
    QByteArray large = "secret: s\nmixed-port: 7001\nproxy-groups: [{name: G, type: select}]\nrules:\n";
    for (int i = 0; i < 3000; ++i)
        large += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example.com,G\n";
    const QByteArray profiles[] = {
        "mixed-port: 7890\nallow-lan: true\ntun: {stack: gvisor}\nsniffer: {enable: false}\n",
        large,
        "",
        "# only a comment\n",
        "- a\n",
        "mixed-port: \"\xff\"\n",
        "a: 1\n---\nb: 2\n",
        "k: [unclosed\n",
    };
    enhanced.managed = enhanced.enabled = true;
    const auto whole = generator.prepare(enhanced);
    const auto written = generator.prepareWriting(enhanced);
    for (const QByteArray& profile : profiles) {
        SCOPED_TRACE(profile.left(60).toStdString());
        std::optional<GeneratedConfig> expected;
        try {
            expected = whole(profile);
        } catch (const yaml::YamlError&) {
        }
        QByteArray pieces;
        int count = 0;
        std::optional<GeneratedConfig> got;
        bool unreadable = false;
        try {
            got = written(profile, [&](const char* data, std::size_t size) {
                pieces.append(data, static_cast<qsizetype>(size));
                ++count;
            });
        } catch (const yaml::YamlError&) {
        } catch (const ProfileError&) {
            unreadable = true;
        }
        // Bytes that are not UTF-8 come back whole, but are never written for the core to run.
        EXPECT_EQ(unreadable, profile == "mixed-port: \"\xff\"\n");
        if (unreadable) {
            EXPECT_EQ(expected->bytes, profile);
            EXPECT_TRUE(pieces.isEmpty());
            continue;
        }
        ASSERT_EQ(got.has_value(), expected.has_value());
        if (!got)
            continue;
        EXPECT_EQ(pieces, expected->bytes);
        EXPECT_TRUE(got->bytes.isEmpty());
        EXPECT_EQ(got->secret, expected->secret);
        EXPECT_EQ(got->mixedPort, expected->mixedPort);
        EXPECT_EQ(got->proxyGroups, expected->proxyGroups);
        ASSERT_EQ(got->proxies.has_value(), expected->proxies.has_value());
        if (got->proxies) {
            EXPECT_EQ(got->proxies->proxies, expected->proxies->proxies);
            EXPECT_EQ(got->proxies->providers, expected->proxies->providers);
        }
        if (profile == large) {
            EXPECT_GT(count, 2);
        }
    }
}

// A profile of the size users have, in every style the generator meets (flow mappings, names
// beyond the Basic Multilingual Plane, anchors and merges, comments, long lines), generated with
// the QUIC rule, temporary rules and the enhanced mode: the bytes are pinned, so a faster
// generator cannot change what the core reads.
TEST_F(GeneratorFixture, ALargeProfileGivesTheSameBytesAsBefore) {
    QByteArray profile = "# a user's profile\nmixed-port: 7890\nmode: rule\nsecret: \"s3cret\"\n"
                         "dns:\n  enable: true\n  nameserver: [223.5.5.5, 119.29.29.29]\n"
                         "base: &base {type: ss, cipher: aes-128-gcm, password: pw, udp: true}\nproxies:\n";
    for (int i = 0; i < 300; ++i) {
        const QByteArray n = QByteArray::number(i);
        if (i % 3 == 0)
            profile += "  - {name: \"🇭🇰 HK " + n + " 香港\", type: trojan, server: hk" + n +
                       ".example.net, port: " + QByteArray::number(10000 + i) + ", password: 'p" + n +
                       "', sni: a-rather-long-server-name-" + n + ".example.net, skip-cert-verify: false}\n";
        else
            profile += "  - <<: *base\n    name: 'JP " + n + "'\n    server: jp" + n +
                       ".example.net\n    port: " + QByteArray::number(20000 + i) + "\n";
    }
    profile += "proxy-groups:\n";
    for (int g = 0; g < 12; ++g) {
        profile += "  - name: \"Group " + QByteArray::number(g) +
                   "\"\n    type: " + (g % 2 ? "url-test" : "select") + "\n    proxies:\n";
        for (int i = g; i < 300; i += 7)
            profile += i % 3 == 0 ? "      - \"🇭🇰 HK " + QByteArray::number(i) + " 香港\"\n"
                                  : "      - JP " + QByteArray::number(i) + "\n";
    }
    profile += "rules:\n";
    for (int i = 0; i < 2000; ++i)
        profile += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example.com,Group " +
                   QByteArray::number(i % 12) + "  # rule " + QByteArray::number(i) + "\n";
    profile += "  - MATCH,DIRECT\n";
    temporary = {"DOMAIN,a.example,Proxy", "DOMAIN-SUFFIX,site7.example.com,Group 7",
                 "DOMAIN,b.example,DIRECT"};
    settings.advance.quicBlockMode = "all";
    enhanced.managed = enhanced.enabled = true;
    const QByteArray out = generate(profile);
    EXPECT_EQ(out.size(), 135328);
    EXPECT_EQ(QCryptographicHash::hash(out, QCryptographicHash::Sha256).toHex().toStdString(),
              "181f1a4c32d2420be8c802acd45189e1368f01aae99b921793dafe7ee98c3d96");
}

// A profile of megabytes loaded by top-level key on two threads gives the text the load in one
// piece gives.
TEST_F(GeneratorFixture, AProfileOfMegabytesLoadedOnThreadsGivesTheSameBytes) {
    QByteArray profile =
        "mixed-port: 7890\nallow-lan: true\nsecret: \"\"\nexternal-controller-tls: 0.0.0.0:9443\n"
        "dns: {enable: true, nameserver: [223.5.5.5]}\n"
        "listeners:\n  - {name: open, type: socks, port: 7070}\nproxies:\n";
    for (int i = 0; i < 4000; ++i)
        profile += "  - {name: \"🇯🇵 JP " + QByteArray::number(i) + " 東京\", type: ss, server: jp" +
                   QByteArray::number(i) + ".example.net, port: " + QByteArray::number(20000 + i) +
                   ", cipher: aes-128-gcm, password: 'p" + QByteArray::number(i) + "'}\n";
    profile += "proxy-groups:\n";
    for (int g = 0; g < 20; ++g) {
        profile += "  - name: Group " + QByteArray::number(g) + "\n    type: select\n    proxies: [";
        for (int i = g; i < 4000; i += 9)
            profile += "\"🇯🇵 JP " + QByteArray::number(i) + " 東京\", ";
        profile += "DIRECT]\n";
    }
    profile += "rules:\n";
    for (int i = 0; i < 20000; ++i)
        profile += "  - DOMAIN-SUFFIX,site" + QByteArray::number(i) + ".example.com,Group " +
                   QByteArray::number(i % 20) + "\n";
    profile += "tun: {enable: false, stack: gvisor}\n";
    ASSERT_GT(profile.size(), 1024 * 1024);
    // A text the load by top-level key takes (no alias reaches into another piece).
    ASSERT_TRUE(yaml::detail::loadByTopLevelKeys(std::string_view(profile.constData(), profile.size()), {},
                                                 64 * 1024));
    temporary = {"DOMAIN,a.example,Proxy"};
    settings.advance.quicBlockMode = "all";
    enhanced.managed = enhanced.enabled = true;
    const QByteArray onePiece = generate(profile);
    EXPECT_EQ(onePiece.size(), 1846428);
    EXPECT_EQ(QCryptographicHash::hash(onePiece, QCryptographicHash::Sha256).toHex().toStdString(),
              "c0da01a0e0361264f2d7a746af21d433d350402680b38c3b2d4f78ad123b4220");
    QByteArray onThreads;
    const profiles::GeneratedConfig generated =
        generator.prepareWriting(enhanced, true)(profile, [&onThreads](const char* data, std::size_t size) {
            onThreads.append(data, static_cast<qsizetype>(size));
        });
    EXPECT_EQ(onThreads, onePiece);
    EXPECT_EQ(generated.mixedPort, 7890);
    ASSERT_TRUE(generated.proxyGroups);
    EXPECT_EQ(generated.proxyGroups->size(), 20);
}
