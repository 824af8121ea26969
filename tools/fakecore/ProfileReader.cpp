/*
 * Turns profile text into plain records and refuses a bad profile with a FakeCoreError at the
 * first fault. readProfileTree reads general settings, proxies, providers, groups and rules in
 * that order, because groups and rules are checked against names gathered before them. Typed
 * settings use strict reads that reject a value of the wrong kind; proxy, provider and group
 * entries use loose reads that fall back to a default. Trouble with a provider's file only adds a
 * warning to the result. Nodes and rule counts that cannot be read from a file are derived from
 * the context's seed.
 */
#include "tools/fakecore/ProfileReader.h"

#include "common/yaml/MergeKeys.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "tools/fakecore/FakeCoreError.h"
#include "tools/fakecore/Seeded.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <unordered_set>

namespace tarnwick::fakecore {

using yaml::Node;

namespace {

// Provider files larger than this are refused rather than read into memory.
constexpr qint64 kMaxProviderFileBytes = 32 * 1024 * 1024;

// Being noreturn, this can end the if/else chains below that map a type text, so no code after
// such a chain runs with an unset field.
[[noreturn]] void fail(std::string text) {
    throw FakeCoreError(FakeCoreError::Kind::BadProfile, std::move(text));
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

// Narrows the view first and copies once at the end. The casts matter because isspace is undefined
// for negative char values, which UTF-8 bytes can be.
std::string trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

// Gives the short YAML tag that unmarshalError prints. The node's own tag is used just for scalars
// outside the standard types.
std::string shortTag(const Node& n) {
    if (n.isSequence())
        return "!!seq";
    if (n.isMapping())
        return "!!map";
    switch (n.scalarType()) {
    case yaml::ScalarType::Null:
        return "!!null";
    case yaml::ScalarType::Bool:
        return "!!bool";
    case yaml::ScalarType::Int:
        return "!!int";
    case yaml::ScalarType::Float:
        return "!!float";
    case yaml::ScalarType::String:
        return "!!str";
    case yaml::ScalarType::Other:
        return n.tag();
    }
    return "!!str";
}

// The decoder's message for a value of the wrong kind.
[[noreturn]] void unmarshalError(const Node& n, std::string_view into) {
    std::string what = shortTag(n);
    if (n.isScalar())
        what += " `" + std::string(n.text()) + "`";
    fail("yaml: unmarshal errors:\n  line " + std::to_string(n.line()) + ": cannot unmarshal " + what +
         " into " + std::string(into));
}

// Treats a key with a null value like a missing key, so "port: null" keeps the default instead of
// failing as a wrong kind. The result points into `map` and must not be used after that part of
// the tree is changed or dropped.
const Node* value(const Node& map, std::string_view key) {
    const Node* n = map.find(key);
    if (!n || (n->isScalar() && n->isNull()))
        return nullptr;
    return n;
}

// Strict reads for the typed top-level keys.
std::optional<std::int64_t> optInt(const Node& map, std::string_view key) {
    const Node* n = value(map, key);
    if (!n)
        return std::nullopt;
    if (n->isScalar() && n->scalarType() == yaml::ScalarType::Int) {
        // A scalar typed as an integer whose text parseInt still cannot convert falls through to
        // the same error as a value of the wrong kind.
        if (auto v = yaml::parseInt(n->text()))
            return v;
    }
    unmarshalError(*n, "int");
}

std::optional<bool> optBool(const Node& map, std::string_view key) {
    const Node* n = value(map, key);
    if (!n)
        return std::nullopt;
    if (n->isScalar() && n->scalarType() == yaml::ScalarType::Bool) {
        if (auto v = yaml::parseBool(n->text()))
            return v;
    }
    unmarshalError(*n, "bool");
}

// Any scalar passes, whatever its type, and its text is taken as it stands: "secret: 123" reads as
// "123". Only a list or a mapping is an error.
std::optional<std::string> optString(const Node& map, std::string_view key) {
    const Node* n = value(map, key);
    if (!n)
        return std::nullopt;
    if (!n->isScalar())
        unmarshalError(*n, "string");
    return std::string(n->text());
}

// Unlike looseList, this refuses a lone scalar and any item that is not a scalar. An empty list
// gives an empty vector, which callers can tell from the nullopt of a missing key.
std::optional<std::vector<std::string>> optStrings(const Node& map, std::string_view key) {
    const Node* n = value(map, key);
    if (!n)
        return std::nullopt;
    if (!n->isSequence())
        unmarshalError(*n, "[]string");
    std::vector<std::string> out;
    for (const auto& item : n->items()) {
        if (!item.isScalar())
            unmarshalError(item, "string");
        out.push_back(std::string(item.text()));
    }
    return out;
}

// Like the three readers after it, this writes to the target only when the key has a value, so the
// defaults set in the Profile.h records survive a missing or null key.
void readInt(const Node& map, std::string_view key, int& target) {
    if (auto v = optInt(map, key))
        target = static_cast<int>(*v);
}
void readInt64(const Node& map, std::string_view key, std::int64_t& target) {
    if (auto v = optInt(map, key))
        target = *v;
}
void readBool(const Node& map, std::string_view key, bool& target) {
    if (auto v = optBool(map, key))
        target = *v;
}
void readString(const Node& map, std::string_view key, std::string& target) {
    if (auto v = optString(map, key))
        target = *v;
}

// Loose reads for proxy and provider entries, whose decoder converts scalar kinds freely.
std::string looseText(const Node& map, std::string_view key) {
    const Node* n = value(map, key);
    return n && n->isScalar() ? std::string(n->text()) : std::string();
}

// The scalar's type is not checked, only whether its text parses, so a bad number silently gives
// the fallback where optInt would refuse the profile.
std::int64_t looseInt(const Node& map, std::string_view key, std::int64_t fallback = 0) {
    const Node* n = value(map, key);
    if (!n || !n->isScalar())
        return fallback;
    return yaml::parseInt(n->text()).value_or(fallback);
}

bool looseBool(const Node& map, std::string_view key, bool fallback = false) {
    const Node* n = value(map, key);
    if (!n || !n->isScalar())
        return fallback;
    // Case does not matter, so "Yes" and "ON" are true. A text in neither set, such as "maybe",
    // gives the fallback rather than false.
    const std::string t = lower(std::string(n->text()));
    if (t == "true" || t == "1" || t == "yes" || t == "on")
        return true;
    if (t == "false" || t == "0" || t == "no" || t == "off")
        return false;
    return fallback;
}

// A lone scalar counts as a list of one, so "proxies: DIRECT" reads like "proxies: [DIRECT]".
// Items that are not scalars are skipped, and a mapping gives an empty list.
std::vector<std::string> looseList(const Node& map, std::string_view key) {
    std::vector<std::string> out;
    const Node* n = value(map, key);
    if (!n)
        return out;
    if (n->isScalar()) {
        out.push_back(std::string(n->text()));
        return out;
    }
    if (n->isSequence()) {
        for (const auto& item : n->items()) {
            if (item.isScalar())
                out.push_back(std::string(item.text()));
        }
    }
    return out;
}

// Compiles the pattern with the same class keepByFilters matches with, so a bad pattern refuses
// the profile at load time. For groups this check is the only use made of the patterns here; they
// are then stored as text.
void checkRegex(const std::string& pattern, const std::string& where) {
    if (pattern.empty())
        return;
    QRegularExpression re(QString::fromStdString(pattern));
    if (!re.isValid())
        fail(where + ": invalid regex " + pattern + ": " + re.errorString().toStdString());
}

// The mapping with its "<<" merges resolved; one without any is read where it is, not copied.
const Node& mergedMapping(const Node& item, std::optional<Node>& holder) {
    if (!yaml::hasMergeKey(item))
        return item;
    // The caller's holder owns the merged copy, so the returned reference is good only while the
    // holder lives. Callers declare it just before the reference, in the same scope, for that
    // reason.
    holder = yaml::withMergeKeys(item);
    return *holder;
}

// Frees a part of the tree once its records are read: the records read next take its memory
// instead of fresh pages, which in a large profile cost more than the reading.
void dropRead(Node& root, std::string_view key) {
    // The records hold strings of their own, so nothing in the Profile refers to the part emptied
    // here. A pointer obtained earlier from value() for this key must not be used afterwards.
    if (Node* n = root.find(key))
        *n = Node();
}

std::string yamlMessage(const yaml::YamlError& e) {
    if (e.line() > 0)
        return "yaml: line " + std::to_string(e.line()) + ": " + e.problem();
    return "yaml: " + e.problem();
}

// ---------------------------------------------------------------------------------------------

std::string readProviderPath(const Node& m, const std::string& fallback, const ProfileContext& ctx,
                             const std::string& where) {
    std::string path = looseText(m, "path");
    if (path.empty())
        path = fallback;
    // An empty result means neither the entry nor the caller gave a path. Callers report it as
    // "missing path"; it can only happen to file providers, because HTTP ones pass a fallback made
    // from their URL.
    if (path.empty())
        return {};
    const QString home = QDir::cleanPath(QString::fromStdString(ctx.homeDir));
    QString abs = QString::fromStdString(path);
    if (QDir::isRelativePath(abs))
        abs = home + "/" + abs;
    // Cleaning must come before the prefix test, since it resolves "..": with home "/h", "a/../b"
    // becomes "/h/b" and passes, while "../x" becomes "/x" and is refused. The slash added to home
    // keeps "/h2/x" from counting as inside "/h".
    abs = QDir::cleanPath(abs);
    if (!abs.startsWith(home + "/"))
        fail(where + "path is not subpath of home directory: " + abs.toStdString());
    return abs.toStdString();
}

// There are two kinds of nullopt. With `problem` left empty the file does not exist, which an HTTP
// provider answers with simulated content; with `problem` filled the file is there but too large
// or cannot be opened. Callers must pass in an empty `problem` to tell them apart.
std::optional<QByteArray> readSmallFile(const std::string& path, std::string& problem) {
    QFile f(QString::fromStdString(path));
    if (!f.exists())
        return std::nullopt;
    if (f.size() > kMaxProviderFileBytes) {
        problem = "file too large: " + path;
        return std::nullopt;
    }
    if (!f.open(QIODevice::ReadOnly)) {
        problem = "open " + path + ": " + f.errorString().toStdString();
        return std::nullopt;
    }
    return f.readAll();
}

// Throws for an entry that is not a mapping, for a missing or unsupported type and for a missing
// name; the other fields are loose reads and fall back to defaults. The index counts from 0 and
// serves the error text only.
ProxyDef readProxy(const Node& item, std::size_t index, bool lenientNames) {
    if (!item.isMapping())
        unmarshalError(item, "map[string]interface {}");
    std::optional<Node> mergedItem;
    const Node& m = mergedMapping(item, mergedItem);
    const std::string prefix = "proxy " + std::to_string(index) + ": ";
    const std::string configType = looseText(m, "type");
    if (configType.empty())
        fail(prefix + "missing type");
    ProxyDef p;
    p.type = proxyTypeName(configType);
    // The type table doubles as the list of supported types: an empty name means the type is not
    // in it.
    if (p.type.empty())
        fail(prefix + "unsupport proxy type: " + configType);
    p.name = looseText(m, "name");
    if (p.name.empty() && !lenientNames)
        fail(prefix + "missing name");
    p.server = looseText(m, "server");
    p.port = static_cast<int>(looseInt(m, "port"));
    p.udp = looseBool(m, "udp");
    p.uot = looseBool(m, "udp-over-tcp");
    p.xudp = looseBool(m, "xudp");
    p.tfo = looseBool(m, "tfo");
    p.mptcp = looseBool(m, "mptcp");
    if (const Node* smux = value(m, "smux"); smux && smux->isMapping())
        p.smux = looseBool(*smux, "enabled");
    p.interfaceName = looseText(m, "interface-name");
    p.routingMark = looseInt(m, "routing-mark");
    p.dialerProxy = looseText(m, "dialer-proxy");
    return p;
}

// Makes up the nodes of an HTTP provider whose file does not exist. Type and address are computed
// from the seed and the node's name alone, so the same seed gives the same nodes on each load, and
// raising the node count leaves the earlier nodes as they were. Provider "air" with two nodes
// yields "air 01" and "air 02".
std::vector<ProxyDef> simulatedNodes(const std::string& provider, const ProfileContext& ctx) {
    static const char* const kTypes[] = {"Shadowsocks", "Vmess", "Trojan", "Hysteria2"};
    std::vector<ProxyDef> out;
    for (int i = 1; i <= ctx.simulatedProviderNodes; ++i) {
        ProxyDef p;
        char num[16];
        std::snprintf(num, sizeof num, "%02d", i);
        p.name = provider + " " + num;
        // The divisor must match the number of entries in kTypes; a larger one would index past
        // the array.
        p.type = kTypes[seededHash(ctx.seed, p.name) % 4];
        p.server = simulatedIpv4(ctx.seed, p.name);
        p.port = 443;
        p.udp = true;
        out.push_back(std::move(p));
    }
    return out;
}

// Proxies of a provider file: a mapping with "proxies", or the list itself.
std::vector<ProxyDef> proxiesFromDocument(const QByteArray& bytes, const std::string& where,
                                          std::vector<std::string>& warnings) {
    std::vector<ProxyDef> out;
    try {
        const Node doc =
            yaml::load(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        // Points into doc, or at doc itself when the file is a bare list, so doc has to outlive
        // the loop below.
        const Node* list = nullptr;
        if (doc.isMapping())
            list = value(doc, "proxies");
        else if (doc.isSequence())
            list = &doc;
        if (!list || !list->isSequence()) {
            warnings.push_back(where + "file has no proxies");
            return out;
        }
        std::size_t i = 0;
        for (const auto& item : list->items()) {
            try {
                // A bad entry costs only itself: it becomes a warning and the loop goes on. The
                // index is advanced before readProxy runs, so an entry that throws still counts
                // and later messages keep the right position.
                ProxyDef p = readProxy(item, i++, false);
                out.push_back(std::move(p));
            } catch (const FakeCoreError& e) {
                warnings.push_back(where + e.description());
            }
        }
    } catch (const yaml::YamlError& e) {
        // Reached for bad syntax and also for a bad "<<" merge inside an entry, which the inner
        // catch does not take. In the second case the proxies read so far are returned and the
        // rest of the file is skipped.
        warnings.push_back(where + yamlMessage(e));
    }
    return out;
}

// Decides whether a provider's proxy stays. It must pass all three tests, so an exclusion wins
// over a match of the filter, and an empty setting skips its test.
bool keepByFilters(const ProxyDef& p, const std::string& filter, const std::string& excludeFilter,
                   const std::string& excludeType) {
    const QString name = QString::fromStdString(p.name);
    if (!filter.empty()) {
        bool any = false;
        // Backticks separate alternative patterns and one match is enough: "HK`SG" keeps "HK 01"
        // and "SG 02" and drops "US 03". The exclude filter below is not split and is used as a
        // single pattern.
        for (const auto& part : QString::fromStdString(filter).split('`')) {
            if (QRegularExpression(part).match(name).hasMatch())
                any = true;
        }
        if (!any)
            return false;
    }
    if (!excludeFilter.empty() &&
        QRegularExpression(QString::fromStdString(excludeFilter)).match(name).hasMatch())
        return false;
    if (!excludeType.empty()) {
        // Compared whole, ignoring case, with the core's type text and not the profile's keyword:
        // "shadowsocks|vmess" drops Shadowsocks proxies, "ss" does not.
        for (const auto& t : QString::fromStdString(excludeType).split('|')) {
            if (t.compare(QString::fromStdString(p.type), Qt::CaseInsensitive) == 0)
                return false;
        }
    }
    return true;
}

// A fault in the definition itself throws and refuses the profile, while trouble with the
// provider's file goes to `warnings` and leaves the provider with the proxies that could be read,
// perhaps none.
ProxyProviderDef readProxyProvider(const std::string& name, const Node& item, const ProfileContext& ctx,
                                   std::vector<std::string>& warnings) {
    const std::string where = "parse proxy provider " + name + " error: ";
    if (!item.isMapping())
        fail(where + "provider must be a mapping");
    std::optional<Node> mergedItem;
    const Node& m = mergedMapping(item, mergedItem);
    ProxyProviderDef pv;
    pv.name = name;
    const std::string type = lower(looseText(m, "type"));
    if (type == "http")
        pv.vehicle = "HTTP";
    else if (type == "file")
        pv.vehicle = "File";
    else if (type == "inline")
        pv.vehicle = "Inline";
    else
        fail(where + "unsupported vehicle type: " + looseText(m, "type"));
    pv.url = looseText(m, "url");
    if (pv.vehicle == "HTTP" && pv.url.empty())
        fail(where + "missing url");
    std::string fallback;
    if (pv.vehicle == "HTTP") {
        // The digest serves as a file name of fixed length, so the same URL leads to the same file
        // on each load. A "path" in the entry takes precedence over it.
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(pv.url), QCryptographicHash::Md5).toHex();
        fallback = "proxies/" + digest.toStdString();
    }
    if (pv.vehicle != "Inline") {
        pv.path = readProviderPath(m, fallback, ctx, where);
        if (pv.path.empty())
            fail(where + "missing path");
    }
    if (const Node* hc = value(m, "health-check"); hc && hc->isMapping()) {
        pv.healthCheckEnabled = looseBool(*hc, "enable");
        pv.healthCheckUrl = looseText(*hc, "url");
        if (auto es = looseText(*hc, "expected-status"); !es.empty())
            pv.expectedStatus = es;
    }
    pv.filter = looseText(m, "filter");
    pv.excludeFilter = looseText(m, "exclude-filter");
    pv.excludeType = looseText(m, "exclude-type");
    // The cut removes the closing ": " of `where`, because checkRegex adds its own separator;
    // otherwise the message would read "error: : invalid regex".
    checkRegex(pv.filter, where.substr(0, where.size() - 2));
    checkRegex(pv.excludeFilter, where.substr(0, where.size() - 2));

    const std::string warnWhere = "proxy provider " + name + ": ";
    std::vector<ProxyDef> loaded;
    if (pv.vehicle == "Inline") {
        if (const Node* payload = value(m, "payload"); payload && payload->isSequence()) {
            std::size_t i = 0;
            // Inline entries belong to the profile, so a bad one throws and refuses all of it. The
            // same entry in a provider file would only give a warning.
            for (const auto& entry : payload->items())
                loaded.push_back(readProxy(entry, i++, false));
        }
    } else {
        std::string problem;
        // The order of the tests sets the outcome when no bytes come back. A problem text is
        // reported first, so an HTTP provider whose file exists but cannot be read gets a warning
        // and no nodes; only a file that does not exist leads to simulated ones.
        if (auto bytes = readSmallFile(pv.path, problem)) {
            loaded = proxiesFromDocument(*bytes, warnWhere, warnings);
        } else if (!problem.empty()) {
            warnings.push_back(warnWhere + problem);
        } else if (pv.vehicle == "HTTP") {
            loaded = simulatedNodes(name, ctx);
        } else {
            warnings.push_back(warnWhere + "open " + pv.path + ": no such file or directory");
        }
    }

    std::string prefix, suffix;
    if (const Node* ov = value(m, "override"); ov && ov->isMapping()) {
        prefix = looseText(*ov, "additional-prefix");
        suffix = looseText(*ov, "additional-suffix");
    }
    for (auto& p : loaded) {
        // The name is completed before filtering, so the filters see what the user sees: with
        // prefix "A-", a proxy "HK" is matched as "A-HK". A filter such as "^HK" would therefore
        // drop it.
        p.name = prefix + p.name + suffix;
        p.providerName = name;
        if (keepByFilters(p, pv.filter, pv.excludeFilter, pv.excludeType))
            pv.proxies.push_back(std::move(p));
    }
    return pv;
}

// Sets `readable` to false when the entries cannot be known, which tells the caller not to take
// the size of the result as the rule count. A YAML file without a "payload" list is still readable
// and counts as zero rules.
std::vector<std::string> ruleEntriesFromFile(const QByteArray& bytes, const std::string& format,
                                             bool& readable) {
    std::vector<std::string> out;
    readable = true;
    if (format == "MrsRule") {
        readable = false;
        return out;
    }
    if (format == "TextRule") {
        for (const auto& line : bytes.split('\n')) {
            // Trimming also removes the "\r" of files with Windows line ends. Blank lines and "#"
            // comments are left out, so they do not add to the rule count.
            const std::string t = trim(line.toStdString());
            if (!t.empty() && t.front() != '#')
                out.push_back(t);
        }
        return out;
    }
    try {
        const Node doc =
            yaml::load(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (doc.isMapping()) {
            if (const Node* payload = value(doc, "payload"); payload && payload->isSequence()) {
                for (const auto& item : payload->items()) {
                    if (item.isScalar())
                        out.push_back(std::string(item.text()));
                }
            }
        }
    } catch (const yaml::YamlError&) {
        readable = false;
    }
    return out;
}

// Follows the pattern of readProxyProvider: faults in the definition throw, file trouble becomes a
// warning. The type, behavior and format texts are matched without regard to case, but error
// messages quote them as written.
RuleProviderDef readRuleProvider(const std::string& name, const Node& item, const ProfileContext& ctx,
                                 std::vector<std::string>& warnings) {
    const std::string where = "parse rule provider " + name + " error: ";
    if (!item.isMapping())
        fail(where + "provider must be a mapping");
    std::optional<Node> mergedItem;
    const Node& m = mergedMapping(item, mergedItem);
    RuleProviderDef rp;
    rp.name = name;
    const std::string type = lower(looseText(m, "type"));
    if (type == "http")
        rp.vehicle = "HTTP";
    else if (type == "file")
        rp.vehicle = "File";
    else if (type == "inline")
        rp.vehicle = "Inline";
    else
        fail(where + "unsupported vehicle type: " + looseText(m, "type"));
    const std::string behavior = lower(looseText(m, "behavior"));
    if (behavior == "domain")
        rp.behavior = "Domain";
    else if (behavior == "ipcidr")
        rp.behavior = "IPCIDR";
    else if (behavior == "classical")
        rp.behavior = "Classical";
    else
        fail(where + "unsupported behavior type: " + looseText(m, "behavior"));
    const std::string format = lower(looseText(m, "format"));
    // Tested first, so a "format" given for an inline provider is ignored, even one that would be
    // refused elsewhere. For the other vehicles a missing format means YAML.
    if (rp.vehicle == "Inline")
        rp.format = "";
    else if (format.empty() || format == "yaml")
        rp.format = "YamlRule";
    else if (format == "text")
        rp.format = "TextRule";
    else if (format == "mrs")
        rp.format = "MrsRule";
    else
        fail(where + "unsupported format type: " + looseText(m, "format"));
    rp.url = looseText(m, "url");
    if (rp.vehicle == "HTTP" && rp.url.empty())
        fail(where + "missing url");
    std::string fallback;
    if (rp.vehicle == "HTTP") {
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray::fromStdString(rp.url), QCryptographicHash::Md5).toHex();
        // A folder apart from the "proxies/" one keeps a proxy provider and a rule provider with
        // the same URL from sharing a file.
        fallback = "rules/" + digest.toStdString();
    }
    if (rp.vehicle != "Inline") {
        rp.path = readProviderPath(m, fallback, ctx, where);
        if (rp.path.empty())
            fail(where + "missing path");
    }

    if (rp.vehicle == "Inline") {
        rp.payload = looseList(m, "payload");
        rp.ruleCount = static_cast<std::int64_t>(rp.payload.size());
        return rp;
    }
    std::string problem;
    // Starts as false so that a file that is missing or was refused by readSmallFile is handled
    // below like one whose entries could not be parsed.
    bool readable = false;
    if (auto bytes = readSmallFile(rp.path, problem))
        rp.payload = ruleEntriesFromFile(*bytes, rp.format, readable);
    if (!problem.empty())
        warnings.push_back("rule provider " + name + ": " + problem);
    if (readable) {
        rp.ruleCount = static_cast<std::int64_t>(rp.payload.size());
    } else if (rp.vehicle == "HTTP" || rp.format == "MrsRule") {
        // Gives a count from 50 to 5049 that stays the same for a given seed and name. The payload
        // stays empty in this case, so code using the provider must not expect ruleCount to equal
        // the payload's size.
        rp.ruleCount = 50 + static_cast<std::int64_t>(seededHash(ctx.seed, name, 7) % 5000);
    } else {
        warnings.push_back("rule provider " + name + ": open " + rp.path + ": no such file or directory");
    }
    return rp;
}

// Splits "TYPE,payload,target,params"; logic rules keep their parenthesised payload whole.
std::vector<std::string> splitRule(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    const auto comma = line.find(',');
    // Without a comma the length is npos and the whole line is taken. A single part is too short
    // for any rule, so the caller reports it as an invalid format.
    parts.push_back(trim(line.substr(0, comma)));
    if (comma == std::string::npos)
        return parts;
    pos = comma + 1;
    const std::string keyword = upper(parts.front());
    const bool logic = keyword == "AND" || keyword == "OR" || keyword == "NOT" || keyword == "SUB-RULE";
    if (logic) {
        std::size_t start = pos;
        while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
            ++start;
        // In "AND,((NETWORK,udp),(DST-PORT,443)),REJECT" the depth goes to 1 at the first
        // parenthesis, to 2 within each condition and back to 0 at the last one. The payload is
        // thus "((NETWORK,udp),(DST-PORT,443))", commas included, and splitting resumes at REJECT.
        if (start < line.size() && line[start] == '(') {
            int depth = 0;
            std::size_t i = start;
            for (; i < line.size(); ++i) {
                if (line[i] == '(')
                    ++depth;
                else if (line[i] == ')' && --depth == 0)
                    break;
            }
            if (i >= line.size())
                return {parts.front()}; // unbalanced: format invalid
            parts.push_back(line.substr(start, i - start + 1));
            // Searches from the closing parenthesis, so text between it and the next comma is
            // skipped. With no comma left there is no target, and the caller refuses the two
            // parts.
            pos = line.find(',', i);
            if (pos == std::string::npos)
                return parts;
            ++pos;
        }
    }
    // Adds one part more than there are commas left, so a comma at the end gives an empty last
    // part: "MATCH," becomes "MATCH" and "", and the caller's check for an empty target catches
    // it.
    while (true) {
        const auto next = line.find(',', pos);
        parts.push_back(trim(line.substr(pos, next == std::string::npos ? std::string::npos : next - pos)));
        if (next == std::string::npos)
            break;
        pos = next + 1;
    }
    return parts;
}

} // namespace

// Expects the text produced by ruleTypeName, in exact case, and not the profile's keyword:
// "DomainSuffix" is found, "DOMAIN-SUFFIX" is not. Types without a kind of their own, such as
// "GeoIP", and the empty text give Other.
RuleKind ruleKindOf(std::string_view type) {
    static const std::pair<std::string_view, RuleKind> kKinds[] = {
        {"Match", RuleKind::Match},
        {"Domain", RuleKind::Domain},
        {"DomainSuffix", RuleKind::DomainSuffix},
        {"DomainKeyword", RuleKind::DomainKeyword},
        {"GeoSite", RuleKind::GeoSite},
        {"DstPort", RuleKind::DstPort},
        {"Network", RuleKind::Network},
        {"ProcessName", RuleKind::ProcessName},
        {"RuleSet", RuleKind::RuleSet},
    };
    for (const auto& [text, kind] : kKinds) {
        if (type == text)
            return kind;
    }
    return RuleKind::Other;
}

// Ignores case, so "SS" also gives "Shadowsocks". An unknown type gives an empty string, which
// readProxy takes as unsupported; a new proxy type has to be added here before a profile can use
// it.
std::string proxyTypeName(std::string_view configType) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"ss", "Shadowsocks"},
        {"ssr", "ShadowsocksR"},
        {"snell", "Snell"},
        {"socks5", "Socks5"},
        {"http", "Http"},
        {"vmess", "Vmess"},
        {"vless", "Vless"},
        {"trojan", "Trojan"},
        {"hysteria", "Hysteria"},
        {"hysteria2", "Hysteria2"},
        {"wireguard", "WireGuard"},
        {"tuic", "Tuic"},
        {"ssh", "Ssh"},
        {"mieru", "Mieru"},
        {"direct", "Direct"},
        {"dns", "Dns"},
    };
    const std::string t = lower(configType);
    for (const auto& [key, name] : kTypes) {
        if (t == key)
            return name;
    }
    return {};
}

// Ignores the keyword's case and returns an empty string for an unknown one, which the rule reader
// refuses. "IP-CIDR" and "IP-CIDR6" share one type text, so the keyword cannot be recovered from
// the result.
std::string ruleTypeName(std::string_view keyword) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {"DOMAIN", "Domain"},
        {"DOMAIN-SUFFIX", "DomainSuffix"},
        {"DOMAIN-KEYWORD", "DomainKeyword"},
        {"DOMAIN-REGEX", "DomainRegex"},
        {"GEOSITE", "GeoSite"},
        {"GEOIP", "GeoIP"},
        {"SRC-GEOIP", "SrcGeoIP"},
        {"IP-ASN", "IPASN"},
        {"SRC-IP-ASN", "SrcIPASN"},
        {"IP-CIDR", "IPCIDR"},
        {"IP-CIDR6", "IPCIDR"},
        {"SRC-IP-CIDR", "SrcIPCIDR"},
        {"IP-SUFFIX", "IPSuffix"},
        {"SRC-IP-SUFFIX", "SrcIPSuffix"},
        {"SRC-PORT", "SrcPort"},
        {"DST-PORT", "DstPort"},
        {"IN-PORT", "InPort"},
        {"DSCP", "DSCP"},
        {"IN-USER", "InUser"},
        {"IN-NAME", "InName"},
        {"IN-TYPE", "InType"},
        {"PROCESS-NAME", "ProcessName"},
        {"PROCESS-PATH", "ProcessPath"},
        {"PROCESS-NAME-REGEX", "ProcessNameRegex"},
        {"PROCESS-PATH-REGEX", "ProcessPathRegex"},
        {"RULE-SET", "RuleSet"},
        {"NETWORK", "Network"},
        {"UID", "Uid"},
        {"SUB-RULE", "SubRules"},
        {"MATCH", "Match"},
        {"AND", "AND"},
        {"OR", "OR"},
        {"NOT", "NOT"},
    };
    const std::string k = upper(keyword);
    for (const auto& [key, name] : kTypes) {
        if (k == key)
            return name;
    }
    return {};
}

namespace {

// Builds everything in a local LoadedProfile, so a throw at any point leaves the caller with no
// half-read profile. YAML errors from the load are turned into a refusal right here, those from
// merges further down are left to readProfile.
LoadedProfile readProfileTree(std::string_view text, const ProfileContext& ctx) {
    Node root;
    try {
        root = yaml::load(text);
    } catch (const yaml::YamlError& e) {
        fail(yamlMessage(e));
    }
    // A document that is just null counts as an empty mapping and gives a profile with its
    // defaults, instead of a wrong-kind error.
    if (root.isScalar() && root.isNull())
        root = Node::mapping();
    if (!root.isMapping())
        unmarshalError(root, "config.RawConfig");
    // Has to precede the lookups below, so that keys brought in by a top-level "<<" are found like
    // those written out.
    root = yaml::withMergeKeys(std::move(root));

    LoadedProfile loaded;
    Profile& p = loaded.profile;
    GeneralConfig& g = p.general;

    readInt(root, "port", g.port);
    readInt(root, "socks-port", g.socksPort);
    readInt(root, "redir-port", g.redirPort);
    readInt(root, "tproxy-port", g.tproxyPort);
    readInt(root, "mixed-port", g.mixedPort);
    readBool(root, "allow-lan", g.allowLan);
    readString(root, "bind-address", g.bindAddress);
    // The lower-case form is both checked and stored, so "Rule" is accepted and later code can
    // compare with "rule" directly. The log level is treated the same way.
    if (auto mode = optString(root, "mode")) {
        const std::string m = lower(*mode);
        if (m != "rule" && m != "global" && m != "direct")
            fail("invalid mode");
        g.mode = m;
    }
    if (auto level = optString(root, "log-level")) {
        const std::string l = lower(*level);
        if (l != "debug" && l != "info" && l != "warning" && l != "error" && l != "silent")
            fail("invalid log-level");
        g.logLevel = l;
    }
    readBool(root, "ipv6", g.ipv6);
    readBool(root, "unified-delay", g.unifiedDelay);
    readString(root, "interface-name", g.interfaceName);
    readInt64(root, "routing-mark", g.routingMark);
    readBool(root, "geodata-mode", g.geodataMode);
    readBool(root, "geo-auto-update", g.geoAutoUpdate);
    readInt64(root, "geo-update-interval", g.geoUpdateInterval);
    readString(root, "geodata-loader", g.geodataLoader);
    readString(root, "geosite-matcher", g.geositeMatcher);
    readBool(root, "tcp-concurrent", g.tcpConcurrent);
    readString(root, "find-process-mode", g.findProcessMode);
    readString(root, "global-client-fingerprint", g.globalClientFingerprint);
    readString(root, "global-ua", g.globalUa);
    readBool(root, "etag-support", g.etagSupport);
    readInt64(root, "keep-alive-idle", g.keepAliveIdle);
    readInt64(root, "keep-alive-interval", g.keepAliveInterval);
    readBool(root, "disable-keep-alive", g.disableKeepAlive);
    readString(root, "secret", g.secret);
    readString(root, "external-controller-unix", g.externalControllerUnix);
    if (auto users = optStrings(root, "authentication")) {
        std::vector<std::string> names;
        // Keeps the part before the first colon, so "alice:pw" is stored as "alice" and the
        // password is dropped. An entry without a colon is kept whole, and an empty list leaves
        // the field unset.
        for (const auto& entry : *users)
            names.push_back(entry.substr(0, entry.find(':')));
        if (!names.empty())
            g.authentication = names;
    }
    if (auto v = optStrings(root, "skip-auth-prefixes"))
        g.skipAuthPrefixes = *v;
    // An empty list in the profile replaces the default of all addresses with no entry at all;
    // only a missing or null key keeps the default.
    if (auto v = optStrings(root, "lan-allowed-ips"))
        g.lanAllowedIps = *v;
    if (auto v = optStrings(root, "lan-disallowed-ips"))
        g.lanDisallowedIps = *v;
    if (const Node* sniffer = value(root, "sniffer")) {
        if (!sniffer->isMapping())
            unmarshalError(*sniffer, "config.RawSniffer");
        readBool(*sniffer, "enable", g.sniffing);
    }
    if (const Node* tun = value(root, "tun")) {
        if (!tun->isMapping())
            unmarshalError(*tun, "config.RawTun");
        readBool(*tun, "enable", g.tun.enable);
        readString(*tun, "device", g.tun.device);
        if (auto stack = optString(*tun, "stack")) {
            // The stored text is the core's own spelling, so "GVISOR" and "gvisor" both become
            // "gVisor". The error quotes the value as written.
            const std::string s = lower(*stack);
            if (s == "gvisor")
                g.tun.stack = "gVisor";
            else if (s == "system")
                g.tun.stack = "System";
            else if (s == "mixed")
                g.tun.stack = "Mixed";
            else
                fail("invalid tun stack: " + *stack);
        }
        if (auto hijack = optStrings(*tun, "dns-hijack"))
            g.tun.dnsHijack = *hijack;
        readBool(*tun, "auto-route", g.tun.autoRoute);
        readBool(*tun, "auto-detect-interface", g.tun.autoDetectInterface);
        readInt64(*tun, "mtu", g.tun.mtu);
        readBool(*tun, "strict-route", g.tun.strictRoute);
    }
    if (const Node* dns = value(root, "dns")) {
        if (!dns->isMapping())
            unmarshalError(*dns, "config.RawDNS");
        readBool(*dns, "enable", p.dns.enable);
        readString(*dns, "enhanced-mode", p.dns.enhancedMode);
        if (auto ns = optStrings(*dns, "nameserver"))
            p.dns.nameservers = *ns;
        // Checked after both keys are read, so their order in the profile does not matter. A
        // profile with DNS switched off may leave the servers out.
        if (p.dns.enable && p.dns.nameservers.empty())
            fail("if DNS configuration is turned on, NameServer cannot be empty");
    }
    if (const Node* hosts = value(root, "hosts")) {
        if (!hosts->isMapping())
            unmarshalError(*hosts, "map[string]interface {}");
        for (const auto& entry : hosts->entries()) {
            if (!entry.key.isScalar())
                continue;
            std::vector<std::string> addrs;
            if (entry.value.isScalar())
                addrs.push_back(std::string(entry.value.text()));
            else if (entry.value.isSequence())
                for (const auto& a : entry.value.items())
                    if (a.isScalar())
                        addrs.push_back(std::string(a.text()));
            // A single address and a list end up in the same form. A value of another kind leaves
            // the name with an empty list, and a name that appears again overwrites the earlier
            // entry.
            p.hosts[std::string(entry.key.text())] = addrs;
        }
    }

    // Proxies of the profile.
    std::unordered_set<std::string> names = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE"};
    if (const Node* proxies = value(root, "proxies")) {
        if (!proxies->isSequence())
            unmarshalError(*proxies, "[]map[string]interface {}");
        std::size_t i = 0;
        for (const auto& item : proxies->items()) {
            ProxyDef proxy = readProxy(item, i++, false);
            // The set starts with the built-in names, so a proxy called "DIRECT" is refused just
            // like a second proxy of the same name. Group members and rule targets are looked up
            // in this set later.
            if (!names.insert(proxy.name).second)
                fail("proxy " + proxy.name + " is the duplicate name");
            p.proxies.push_back(std::move(proxy));
        }
    }
    dropRead(root, "proxies");

    // Providers.
    if (const Node* providers = value(root, "proxy-providers")) {
        if (!providers->isMapping())
            unmarshalError(*providers, "map[string]map[string]interface {}");
        for (const auto& entry : providers->entries()) {
            if (!entry.key.isScalar())
                unmarshalError(entry.key, "string");
            // Proxies from providers are not added to `names`: they may repeat a name of the
            // profile, and groups reach them through the provider, not by listing them as members.
            p.proxyProviders.push_back(
                readProxyProvider(std::string(entry.key.text()), entry.value, ctx, loaded.warnings));
        }
    }
    if (const Node* providers = value(root, "rule-providers")) {
        if (!providers->isMapping())
            unmarshalError(*providers, "map[string]map[string]interface {}");
        for (const auto& entry : providers->entries()) {
            if (!entry.key.isScalar())
                unmarshalError(entry.key, "string");
            p.ruleProviders.push_back(
                readRuleProvider(std::string(entry.key.text()), entry.value, ctx, loaded.warnings));
        }
    }
    // Filled once the providers are read, so that the "use" lists of the groups can be checked
    // against it.
    std::set<std::string> providerNames;
    for (const auto& pv : p.proxyProviders)
        providerNames.insert(pv.name);

    // Groups: read all first, since members may name groups further down.
    std::unordered_set<std::string> groupNames;
    if (const Node* groups = value(root, "proxy-groups")) {
        if (!groups->isSequence())
            unmarshalError(*groups, "[]map[string]interface {}");
        std::size_t i = 0;
        for (const auto& item : groups->items()) {
            if (!item.isMapping())
                unmarshalError(item, "map[string]interface {}");
            std::optional<Node> mergedItem;
            const Node& m = mergedMapping(item, mergedItem);
            const std::string prefix = "proxy group[" + std::to_string(i) + "]";
            GroupDef gd;
            gd.name = looseText(m, "name");
            if (gd.name.empty())
                fail(prefix + ": missing name");
            const std::string where = prefix + ": " + gd.name;
            const std::string type = lower(looseText(m, "type"));
            if (type == "select")
                gd.type = "Selector";
            else if (type == "url-test")
                gd.type = "URLTest";
            else if (type == "fallback")
                gd.type = "Fallback";
            else if (type == "load-balance")
                gd.type = "LoadBalance";
            else if (type == "relay")
                gd.type = "Relay";
            else if (type.empty())
                fail(where + ": missing type");
            else
                fail(where + ": unsupported type: " + looseText(m, "type"));
            gd.proxies = looseList(m, "proxies");
            gd.use = looseList(m, "use");
            // Switches on both kinds at once. The narrower keys can add to it but not take away:
            // "include-all: true" with "include-all-proxies: false" still includes the proxies.
            const bool includeAll = looseBool(m, "include-all");
            gd.includeAllProxies = includeAll || looseBool(m, "include-all-proxies");
            gd.includeAllProviders = includeAll || looseBool(m, "include-all-providers");
            gd.filter = looseText(m, "filter");
            gd.excludeFilter = looseText(m, "exclude-filter");
            gd.excludeType = looseText(m, "exclude-type");
            checkRegex(gd.filter, where);
            checkRegex(gd.excludeFilter, where);
            gd.url = looseText(m, "url");
            if (auto es = looseText(m, "expected-status"); !es.empty())
                gd.expectedStatus = es;
            gd.interval = looseInt(m, "interval");
            gd.timeout = looseInt(m, "timeout", 5000);
            gd.hidden = looseBool(m, "hidden");
            gd.icon = looseText(m, "icon");
            // A group needs at least one source of members. Whether the names it lists exist is
            // checked after this loop, when the names of all groups are known.
            if (gd.proxies.empty() && gd.use.empty() && !gd.includeAllProxies && !gd.includeAllProviders)
                fail(where + ": `use` or `proxies` missing");
            // Groups share one namespace with proxies and built-in names, so that a member or
            // target means one thing. The insert does two jobs, finding a repeated group name and
            // recording a new one.
            if (names.count(gd.name) || !groupNames.insert(gd.name).second)
                fail("proxy group " + gd.name + ": the duplicate name");
            p.groups.push_back(std::move(gd));
            ++i;
        }
    }
    dropRead(root, "proxy-groups");
    // Every group read was stored in order, so this index matches the position in the profile and
    // the messages count like those of the first loop.
    for (std::size_t i = 0; i < p.groups.size(); ++i) {
        const GroupDef& gd = p.groups[i];
        const std::string where = "proxy group[" + std::to_string(i) + "]: " + gd.name;
        for (const auto& member : gd.proxies) {
            // "GLOBAL" is in neither set but is accepted as a member, as it is for rule targets
            // below.
            if (!names.count(member) && !groupNames.count(member) && member != "GLOBAL")
                fail(where + ": '" + member + "' not found");
        }
        for (const auto& provider : gd.use) {
            if (!providerNames.count(provider))
                fail(where + ": '" + provider + "' not found");
        }
    }
    // Loops among groups make the core refuse the profile.
    {
        // The map holds pointers into p.groups, which is safe to do only because the vector no
        // longer grows at this point.
        std::map<std::string, const GroupDef*> byName;
        for (const auto& gd : p.groups)
            byName[gd.name] = &gd;
        std::map<std::string, int> state; // 1 visiting, 2 done
        std::vector<std::string> stack;
        // Walks the groups depth first. `stack` holds the path from the starting group to the
        // current one, and a name not yet in `state` reads as 0, not visited. A std::function is
        // used because the lambda has to call itself.
        std::function<void(const std::string&)> visit = [&](const std::string& name) {
            state[name] = 1;
            stack.push_back(name);
            for (const auto& member : byName[name]->proxies) {
                // Proxies and built-in names have no members, so they cannot be part of a loop.
                if (!byName.count(member))
                    continue;
                // A member still being visited is on the current path, so this step closes a loop.
                // For A to B, B to C and C back to B, the stack is A, B, C and the message lists
                // "B C"; A is left out because it only leads to the loop.
                if (state[member] == 1) {
                    std::string cycle;
                    auto it = std::find(stack.begin(), stack.end(), member);
                    for (; it != stack.end(); ++it)
                        cycle += (cycle.empty() ? "" : " ") + *it;
                    fail("loop is detected in ProxyGroup, please check following ProxyGroups: [" + cycle +
                         "]");
                }
                if (state[member] == 0)
                    visit(member);
            }
            stack.pop_back();
            // Marks the group as done, so a group reached by two paths is walked once and not
            // taken for a loop: A may list B and C while both list D.
            state[name] = 2;
        };
        // Starts from each group not yet reached, since a loop need not be connected to the first
        // one.
        for (const auto& gd : p.groups) {
            if (state[gd.name] == 0)
                visit(gd.name);
        }
    }

    // Rules.
    std::set<std::string> ruleSets;
    for (const auto& rp : p.ruleProviders)
        ruleSets.insert(rp.name);
    // Only the names of the sub-rule blocks are collected, for checking the targets of SUB-RULE
    // lines.
    std::set<std::string> subRules;
    if (const Node* sub = value(root, "sub-rules"); sub && sub->isMapping()) {
        for (const auto& entry : sub->entries())
            if (entry.key.isScalar())
                subRules.insert(std::string(entry.key.text()));
    }
    if (const Node* rules = value(root, "rules")) {
        if (!rules->isSequence())
            unmarshalError(*rules, "[]string");
        std::size_t i = 0;
        for (const auto& item : rules->items()) {
            if (!item.isScalar())
                unmarshalError(item, "string");
            const std::string line(item.text());
            // Taken before any check so that the messages count from 0 in step with the list.
            const std::size_t index = i++;
            // Made only for a failure: tens of thousands of rules pass.
            const auto where = [&] { return "rules[" + std::to_string(index) + "] [" + line + "] error: "; };
            auto parts = splitRule(line);
            const std::string keyword = upper(parts.front());
            const std::string type = ruleTypeName(keyword);
            RuleDef rule;
            rule.type = type;
            rule.kind = ruleKindOf(type);
            // MATCH has no payload, so its target is the second part: "MATCH,Proxy" against
            // "DOMAIN,a.com,Proxy". Parameters start one place earlier for the same reason, and
            // the size check makes the iterator offset valid.
            if (keyword == "MATCH") {
                if (parts.size() < 2 || parts[1].empty())
                    fail(where() + "format invalid");
                rule.target = std::move(parts[1]);
                rule.params.assign(std::make_move_iterator(parts.begin() + 2),
                                   std::make_move_iterator(parts.end()));
            } else {
                // Comes before the type check, so an unknown keyword with too few parts is
                // reported as an invalid format and not as an unsupported type.
                if (parts.size() < 3 || parts[2].empty())
                    fail(where() + "format invalid");
                if (type.empty())
                    fail(where() + "unsupported rule type: " + parts.front());
                // The parts are moved out, so from here on the checks must read rule.payload and
                // rule.target. The first part stays whole.
                rule.payload = std::move(parts[1]);
                rule.target = std::move(parts[2]);
                rule.params.assign(std::make_move_iterator(parts.begin() + 3),
                                   std::make_move_iterator(parts.end()));
            }
            // The target of a SUB-RULE line names a block under "sub-rules", so it is looked up
            // there and not among proxies and groups.
            if (type == "SubRules") {
                if (!subRules.count(rule.target))
                    fail(where() + "sub-rule [" + rule.target + "] not found");
            } else if (!names.count(rule.target) && !groupNames.count(rule.target) &&
                       rule.target != "GLOBAL") {
                fail(where() + "proxy [" + rule.target + "] not found");
            }
            // For this type the payload is the name of a rule provider, which is why the providers
            // are read before the rules.
            if (type == "RuleSet" && !ruleSets.count(rule.payload))
                fail(where() + "rule set [" + rule.payload + "] not found");
            p.rules.push_back(std::move(rule));
        }
    }
    return loaded;
}

} // namespace

// A FakeCoreError passes through unchanged. Converting the remaining YAML errors means callers
// have one error type to handle for a refused profile, whichever stage found the fault.
LoadedProfile readProfile(std::string_view text, const ProfileContext& ctx) {
    try {
        return readProfileTree(text, ctx);
    } catch (const yaml::YamlError& e) {
        // A "<<" that merges no mapping: the decoder refuses the profile as it refuses bad syntax.
        fail(yamlMessage(e));
    }
}

} // namespace tarnwick::fakecore
