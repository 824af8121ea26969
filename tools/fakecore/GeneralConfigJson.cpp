/*
 * Turns the general settings into the JSON of a reply, and a JSON patch back into settings.
 * Rendering writes a fixed sequence of members, mixing configured values, the ports that really
 * listen and constants. Patching works on a copy: the typed readers and the checks run against it,
 * and the caller's config is assigned only after the last of them has passed, so a rejected patch
 * leaves no trace. The readers return false only for a wrong type or range; an absent key counts
 * as success and changes nothing.
 */
#include "tools/fakecore/GeneralConfigJson.h"

#include "tools/fakecore/GoJson.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <optional>

namespace tarnwick::fakecore {

namespace {

// Keeps "not set" apart from "set but empty": the first is written as null, the second as [].
void optionalList(JsonWriter& w, std::string_view key, const std::optional<std::vector<std::string>>& list) {
    w.key(key);
    if (list)
        w.stringArray(*list);
    else
        w.null();
}

// The typed reads of Go's decoder: null leaves the field alone, another type fails.
bool readJsonInt(const QJsonObject& o, const char* key, int& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // JSON has one number type, so whole numbers are picked out here: 7890 passes, 7890.5 fails.
    // The range test must come before the cast, because converting a double that does not fit an
    // int is undefined.
    if (std::floor(d) != d || d < -2147483648.0 || d > 2147483647.0)
        return false;
    out = static_cast<int>(d);
    return true;
}

// There is no coercion: 1 or "true" fails. Since an absent key leaves the target untouched, it
// must hold the current value or a default beforehand.
bool readJsonBool(const QJsonObject& o, const char* key, bool& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool())
        return false;
    out = v.toBool();
    return true;
}

// The optional lets the caller tell an absent key from an empty string, which is a value like any
// other and gets applied.
bool readJsonString(const QJsonObject& o, const char* key, std::optional<std::string>& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    out = v.toString().toStdString();
    return true;
}

bool readStrings(const QJsonObject& o, const char* key, std::optional<std::vector<std::string>>& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isArray())
        return false;
    // Collected in a local list first, so one item that is not a string leaves the target unset.
    // An empty array does set it, to an empty list.
    std::vector<std::string> list;
    for (const auto& item : v.toArray()) {
        if (!item.isString())
            return false;
        list.push_back(item.toString().toStdString());
    }
    out = list;
    return true;
}

bool validCidrs(const std::optional<std::vector<std::string>>& list) {
    if (!list)
        return true;
    for (const auto& cidr : *list) {
        const auto subnet = QHostAddress::parseSubnet(QString::fromStdString(cidr));
        if (subnet.first.isNull() || QString::fromStdString(cidr).indexOf('/') < 0)
            return false;
    }
    return true;
}

} // namespace

// Members appear in the order of these calls, since JsonWriter does not sort them; moving a line
// changes the reply. The result ends with a line feed.
std::string generalConfigJson(const GeneralConfig& c, const RunningPorts& ports, const std::string& version) {
    JsonWriter w;
    w.beginObject();
    w.field("port", ports.port);
    w.field("socks-port", ports.socksPort);
    // RunningPorts has no entry for these two, so they read 0 whatever the config holds.
    w.field("redir-port", 0);
    w.field("tproxy-port", 0);
    w.field("mixed-port", ports.mixedPort);
    w.key("tun").beginObject();
    w.field("enable", c.tun.enable);
    w.field("device", c.tun.device);
    w.field("stack", c.tun.stack);
    optionalList(w, "dns-hijack", c.tun.dnsHijack);
    w.field("auto-route", c.tun.autoRoute);
    w.field("auto-detect-interface", c.tun.autoDetectInterface);
    w.field("file-descriptor", 0);
    // Written only when set: an mtu of 0 leaves the member out, while 1500 gives "mtu":1500. The
    // same goes for strict-route, which never appears as false.
    if (c.tun.mtu != 0)
        w.field("mtu", c.tun.mtu);
    if (c.tun.strictRoute)
        w.field("strict-route", true);
    w.endObject();
    w.key("tuic-server")
        .beginObject()
        .field("enable", false)
        .field("listen", "")
        .field("certificate", "")
        .field("private-key", "")
        .key("mux-option")
        .beginObject()
        .key("brutal")
        .beginObject()
        .field("enabled", false)
        .endObject()
        .endObject()
        .endObject();
    w.field("ss-config", "");
    w.field("vmess-config", "");
    optionalList(w, "authentication", c.authentication);
    optionalList(w, "skip-auth-prefixes", c.skipAuthPrefixes);
    // A plain vector rather than an optional, so an empty list is written as [] and never as null,
    // unlike its neighbours.
    w.key("lan-allowed-ips").stringArray(c.lanAllowedIps);
    optionalList(w, "lan-disallowed-ips", c.lanDisallowedIps);
    w.field("allow-lan", c.allowLan);
    w.field("bind-address", c.bindAddress);
    w.field("inbound-tfo", false);
    w.field("inbound-mptcp", false);
    w.field("mode", c.mode);
    w.field("unified-delay", c.unifiedDelay);
    w.field("log-level", c.logLevel);
    w.field("ipv6", c.ipv6);
    w.field("interface-name", c.interfaceName);
    w.field("routing-mark", c.routingMark);
    w.key("geox-url")
        .beginObject()
        .field("geo-ip", "https://geodata.example/geoip.dat")
        .field("mmdb", "https://geodata.example/geoip.metadb")
        .field("asn", "https://geodata.example/GeoLite2-ASN.mmdb")
        .field("geo-site", "https://geodata.example/geosite.dat")
        .endObject();
    w.field("geo-auto-update", c.geoAutoUpdate);
    w.field("geo-update-interval", c.geoUpdateInterval);
    w.field("geodata-mode", c.geodataMode);
    w.field("geodata-loader", c.geodataLoader);
    w.field("geosite-matcher", c.geositeMatcher);
    w.field("tcp-concurrent", c.tcpConcurrent);
    w.field("find-process-mode", c.findProcessMode);
    w.field("sniffing", c.sniffing);
    w.field("global-client-fingerprint", c.globalClientFingerprint);
    // An empty setting stands for the default agent, which is built from the version passed in.
    w.field("global-ua", c.globalUa.empty() ? "clash.meta/" + version : c.globalUa);
    w.field("etag-support", c.etagSupport);
    w.field("keep-alive-idle", c.keepAliveIdle);
    w.field("keep-alive-interval", c.keepAliveInterval);
    w.field("disable-keep-alive", c.disableKeepAlive);
    w.endObject();
    return w.finish();
}

bool applyConfigPatch(const QByteArray& body, GeneralConfig& config) {
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &err);
    // An empty body is a parse error and an array is refused, while {} is accepted and changes
    // nothing.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject o = doc.object();
    GeneralConfig c = config;

    if (!readJsonInt(o, "port", c.port) || !readJsonInt(o, "socks-port", c.socksPort) ||
        !readJsonInt(o, "redir-port", c.redirPort) || !readJsonInt(o, "tproxy-port", c.tproxyPort) ||
        !readJsonInt(o, "mixed-port", c.mixedPort))
        return false;
    if (!readJsonBool(o, "allow-lan", c.allowLan) || !readJsonBool(o, "ipv6", c.ipv6) ||
        !readJsonBool(o, "sniffing", c.sniffing) || !readJsonBool(o, "tcp-concurrent", c.tcpConcurrent))
        return false;
    // Read into temporaries because mode, log level and the address lists still have to be checked
    // before they are stored. The ss-config and vmess-config values are checked for type only: a
    // number rejects the patch, a string has no effect.
    std::optional<std::string> bind, iface, mode, level, ss, vmess;
    if (!readJsonString(o, "bind-address", bind) || !readJsonString(o, "interface-name", iface) ||
        !readJsonString(o, "mode", mode) || !readJsonString(o, "log-level", level) ||
        !readJsonString(o, "ss-config", ss) || !readJsonString(o, "vmess-config", vmess))
        return false;
    std::optional<std::vector<std::string>> skip, allowed, disallowed;
    if (!readStrings(o, "skip-auth-prefixes", skip) || !readStrings(o, "lan-allowed-ips", allowed) ||
        !readStrings(o, "lan-disallowed-ips", disallowed))
        return false;
    if (!validCidrs(skip) || !validCidrs(allowed) || !validCidrs(disallowed))
        return false;
    // Case is ignored on input and the lower-case form is stored, so "Rule" becomes "rule". An
    // empty string matches no mode and rejects the whole patch.
    if (mode) {
        const QString m = QString::fromStdString(*mode).toLower();
        if (m != "rule" && m != "global" && m != "direct")
            return false;
        c.mode = m.toStdString();
    }
    if (level) {
        const QString l = QString::fromStdString(*level).toLower();
        if (l != "debug" && l != "info" && l != "warning" && l != "error" && l != "silent")
            return false;
        c.logLevel = l.toStdString();
    }
    if (bind)
        c.bindAddress = *bind;
    if (iface)
        c.interfaceName = *iface;
    // An empty list in the patch replaces the current one; null or an absent key keeps it.
    if (skip)
        c.skipAuthPrefixes = skip;
    if (allowed)
        c.lanAllowedIps = *allowed;
    if (disallowed)
        c.lanDisallowedIps = disallowed;

    const QJsonValue tun = o.value(QLatin1String("tun"));
    if (!tun.isUndefined() && !tun.isNull()) {
        if (!tun.isObject())
            return false;
        const QJsonObject t = tun.toObject();
        // "enable" is a plain bool: a tun object without it turns TUN off.
        bool enable = false;
        // An explicit null also ends as off, as the reader leaves the false in place. So
        // {"tun":{"stack":"mixed"}} selects the stack and switches TUN off.
        if (!readJsonBool(t, "enable", enable))
            return false;
        c.tun.enable = enable;
        std::optional<std::string> device, stack;
        std::optional<std::vector<std::string>> hijack;
        // The two auto settings are read straight into the copy, so unlike "enable" they keep
        // their current value when absent.
        if (!readJsonString(t, "device", device) || !readJsonString(t, "stack", stack) ||
            !readStrings(t, "dns-hijack", hijack) || !readJsonBool(t, "auto-route", c.tun.autoRoute) ||
            !readJsonBool(t, "auto-detect-interface", c.tun.autoDetectInterface))
            return false;
        if (device)
            c.tun.device = *device;
        // Matched without regard to case but stored in the spelling that generalConfigJson()
        // writes out: "GVISOR" becomes "gVisor".
        if (stack) {
            const QString s = QString::fromStdString(*stack).toLower();
            if (s == "gvisor")
                c.tun.stack = "gVisor";
            else if (s == "system")
                c.tun.stack = "System";
            else if (s == "mixed")
                c.tun.stack = "Mixed";
            else
                return false;
        }
        if (hijack)
            c.tun.dnsHijack = hijack;
    }
    // The only write to the caller's config; a return placed before it discards the copy with all
    // its changes.
    config = c;
    return true;
}

} // namespace tarnwick::fakecore
