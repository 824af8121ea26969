#pragma once
// The parts of a Clash-format profile the stand-in uses, as plain records read from the YAML.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fakecore {

struct ProxyDef {
    std::string name;
    std::string type; // the core's type text: "Shadowsocks", "Vmess", "Http", …
    std::string server;
    int port = 0;
    bool udp = false;
    bool uot = false;
    bool xudp = false;
    bool tfo = false;
    bool mptcp = false;
    bool smux = false;
    std::string interfaceName;
    std::int64_t routingMark = 0;
    std::string dialerProxy;
    std::string providerName; // "" for proxies of the profile itself
};

struct GroupDef {
    std::string name;
    std::string type; // "Selector", "URLTest", "Fallback", "LoadBalance", "Relay"
    std::vector<std::string> proxies;
    std::vector<std::string> use;
    bool includeAllProxies = false;
    bool includeAllProviders = false;
    std::string filter;
    std::string excludeFilter;
    std::string excludeType;
    std::string url; // "" when the profile gives none
    std::string expectedStatus = "*";
    std::int64_t interval = 0;
    std::int64_t timeout = 5000;
    bool hidden = false;
    std::string icon;
};

struct ProxyProviderDef {
    std::string name;
    std::string vehicle; // "HTTP", "File", "Inline"
    std::string url;
    std::string path; // absolute, inside the home folder
    std::string healthCheckUrl;
    bool healthCheckEnabled = false;
    std::string expectedStatus = "*";
    std::string filter;
    std::string excludeFilter;
    std::string excludeType;
    std::vector<ProxyDef> proxies; // loaded from the file, the payload or simulated
};

struct RuleProviderDef {
    std::string name;
    std::string vehicle;  // "HTTP", "File", "Inline"
    std::string behavior; // "Domain", "IPCIDR", "Classical"
    std::string format;   // "YamlRule", "TextRule", "MrsRule"; "" for inline
    std::string url;
    std::string path;
    std::vector<std::string> payload; // entries when they could be read
    std::int64_t ruleCount = 0;
};

// The rule types the traffic simulation tells apart, read once from the type text.
enum class RuleKind {
    Other,
    Match,
    Domain,
    DomainSuffix,
    DomainKeyword,
    GeoSite,
    DstPort,
    Network,
    ProcessName,
    RuleSet
};

RuleKind ruleKindOf(std::string_view type);

struct RuleDef {
    std::string type;                // the core's type text: "DomainSuffix", "Match", …
    RuleKind kind = RuleKind::Other; // of `type`
    std::string payload;             // "" for Match; the provider name for RuleSet
    std::string target;
    std::vector<std::string> params; // "no-resolve" and the like
};

struct TunConfig {
    bool enable = false;
    std::string device;
    std::string stack = "gVisor";
    std::optional<std::vector<std::string>> dnsHijack;
    bool autoRoute = false;
    bool autoDetectInterface = false;
    std::int64_t mtu = 0;
    bool strictRoute = false;
};

struct GeneralConfig {
    int port = 0;
    int socksPort = 0;
    int redirPort = 0;
    int tproxyPort = 0;
    int mixedPort = 0;
    TunConfig tun;
    std::optional<std::vector<std::string>> authentication; // user names only
    std::optional<std::vector<std::string>> skipAuthPrefixes;
    std::vector<std::string> lanAllowedIps{"0.0.0.0/0", "::/0"};
    std::optional<std::vector<std::string>> lanDisallowedIps;
    bool allowLan = false;
    std::string bindAddress = "*";
    std::string mode = "rule";
    std::string logLevel = "info";
    bool ipv6 = true;
    bool unifiedDelay = false;
    std::string interfaceName;
    std::int64_t routingMark = 0;
    bool geodataMode = false;
    bool geoAutoUpdate = false;
    std::int64_t geoUpdateInterval = 24;
    std::string geodataLoader = "memconservative";
    std::string geositeMatcher = "succinct";
    bool tcpConcurrent = false;
    std::string findProcessMode = "strict";
    bool sniffing = false;
    std::string globalClientFingerprint;
    std::string globalUa; // "" means "clash.meta/<version>"
    bool etagSupport = true;
    std::int64_t keepAliveIdle = 0;
    std::int64_t keepAliveInterval = 0;
    bool disableKeepAlive = false;
    std::string secret;
    std::string externalControllerUnix;
};

struct DnsConfig {
    bool enable = false;
    std::string enhancedMode = "redir-host";
    std::vector<std::string> nameservers;
};

struct Profile {
    GeneralConfig general;
    DnsConfig dns;
    std::map<std::string, std::vector<std::string>> hosts; // name -> addresses
    std::vector<ProxyDef> proxies;
    std::vector<GroupDef> groups;
    std::vector<ProxyProviderDef> proxyProviders;
    std::vector<RuleProviderDef> ruleProviders;
    std::vector<RuleDef> rules;
};

} // namespace tarnwick::fakecore
