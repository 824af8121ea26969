/*
 * Turns a profile into the runtime configuration for the core. inputs() first freezes what the app
 * contributes; generateText then loads the profile as a tree, applies the managed and built-in
 * rules, passes the result to keepCoreControl, adds the enhanced-mode blocks and the leading
 * traffic rules, and writes header and tree through a TextWriter. generate() does this in one call
 * and stores the resulting secret, while prepare() and prepareWriting() return functions that work
 * from the frozen inputs alone and leave the secret to adopt().
 */
#include "menubar/profiles/RuntimeConfigGenerator.h"

#include "common/i18n/Localization.h"
#include "common/yaml/Parser.h"
#include "common/yaml/YamlError.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/CoreControlGuard.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/ProfileReaders.h"
#include "menubar/profiles/YamlNodeOps.h"
#include "menubar/profiles/YamlText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>

namespace tarnwick::profiles {

namespace {

using yaml::Node;

const QString kRuntimeConfigGeneratorCategory = QStringLiteral("Config");

const std::string kTunStacks[] = {"system", "gvisor", "mixed"};

// What GenerationInputs::loadOnThreads loads on two threads: below a megabyte the threads'
// start costs about what they save.
constexpr std::size_t kLoadOnThreadsFromBytes = 1024 * 1024;

// Strict UTF-8 (no overlongs, surrogates or code points above U+10FFFF), without building a
// copy of a profile that can be megabytes long.
bool isUtf8(const QByteArray& bytes) {
    // The lead byte sets the length and the range allowed for the second byte; later bytes need
    // just the 10xxxxxx form. E2 82 AC passes, E0 80 80 fails because 80 lies under the low bound
    // A0, and ED A0 80 fails because A0 exceeds 9F.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        // Plain ASCII eight bytes at a time.
        while (end - p >= 8) {
            // memcpy loads the eight bytes without needing an aligned address. A high bit set in
            // one of them leaves the block to the byte-wise code below.
            std::uint64_t chunk;
            std::memcpy(&chunk, p, sizeof chunk);
            if ((chunk & 0x8080808080808080ULL) != 0)
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the data is refused before p[1] is read.
        if (end - p < length)
            return false;
        if (p[1] < low || p[1] > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += length;
    }
    return true;
}

Node text(const QString& value) {
    return Node::scalar(value.toStdString());
}

Node textList(const QStringList& values) {
    Node list = Node::sequence();
    for (const QString& value : values)
        list.append(text(value));
    return list;
}

Node ports(std::initializer_list<Node> items) {
    Node list = Node::sequence();
    for (const Node& item : items)
        list.append(item);
    return list;
}

void set(Node& mapping, const char* key, Node value) {
    setYamlMappingValue(mapping, QString::fromLatin1(key), std::move(value));
}

void setIfAbsent(Node& mapping, const char* key, Node value) {
    if (!yamlMappingValue(mapping, QString::fromLatin1(key)))
        set(mapping, key, std::move(value));
}

// Writes one key into the root. A preserveIfExists rule whose key is missing falls through to the
// overwrite branch, so both kinds write in the same way.
void applyRule(Node& root, const InjectionRule& rule) {
    switch (rule.strategy.kind()) {
    case InjectionStrategy::Kind::preserveIfExists:
        if (yamlMappingValue(root, rule.key))
            return;
        [[fallthrough]];
    case InjectionStrategy::Kind::forceOverwrite: {
        const QVariant value = rule.value();
        // An invalid value stands for none: the key stays as the profile has it, or stays absent.
        if (!value.isValid())
            return;
        setYamlMappingValue(root, rule.key, yamlNodeFromValue(value));
        return;
    }
    case InjectionStrategy::Kind::mergeFields: {
        const QVariant value = rule.value();
        if (value.typeId() != QMetaType::QVariantMap)
            return;
        Node incoming = yamlNodeFromValue(value);
        Node* existing = yamlMappingValue(root, rule.key);
        // With no such key in the profile the whole map goes in, including fields that the rule
        // does not list.
        if (!existing) {
            setYamlMappingValue(root, rule.key, std::move(incoming));
            return;
        }
        if (!existing->isMapping())
            return;
        // The profile's own fields win, and just the listed ones are added. With fields a and b, a
        // profile {a: 1} and a value {a: 5, b: 2, c: 3} give {a: 1, b: 2}.
        Node merged = *existing;
        for (const QString& field : rule.strategy.fields()) {
            const Node* add = yamlMappingValue(incoming, field);
            if (add && !yamlMappingValue(merged, field))
                setYamlMappingValue(merged, field, *add);
        }
        setYamlMappingValue(root, rule.key, std::move(merged));
        return;
    }
    }
}

Node httpSniff() {
    Node http = Node::mapping();
    set(http, "ports", ports({Node::integer(80), Node::scalar("8080-8880")}));
    set(http, "override-destination", Node::boolean(true));
    return http;
}

Node tlsOrQuicSniff() {
    Node entry = Node::mapping();
    set(entry, "ports", ports({Node::integer(443), Node::integer(8443)}));
    return entry;
}

// Runs when enhanced mode is on. A sniffer from the profile is switched on and completed with the
// protocols it lacks, while its other fields are kept. The skip-domain list goes in only when the
// app builds the whole block.
void applySniffer(Node& root) {
    Node* existing = yamlMappingValue(root, QStringLiteral("sniffer"));
    if (existing && existing->isMapping()) {
        Node sniffer = *existing;
        set(sniffer, "enable", Node::boolean(true));
        const Node* oldSniff = yamlMappingValue(sniffer, QStringLiteral("sniff"));
        // A "sniff" that is not a mapping gives way to an empty one, so all three defaults are
        // then added.
        Node sniff = oldSniff && oldSniff->isMapping() ? *oldSniff : Node::mapping();
        bool added = false;
        const std::pair<const char*, Node> defaults[] = {
            {"HTTP", httpSniff()}, {"TLS", tlsOrQuicSniff()}, {"QUIC", tlsOrQuicSniff()}};
        for (const auto& [key, value] : defaults) {
            if (!yamlMappingValue(sniff, QString::fromLatin1(key))) {
                set(sniff, key, value);
                added = true;
            }
        }
        if (added)
            set(sniffer, "sniff", std::move(sniff));
        set(root, "sniffer", std::move(sniffer));
        return;
    }
    Node sniff = Node::mapping();
    set(sniff, "HTTP", httpSniff());
    set(sniff, "TLS", tlsOrQuicSniff());
    set(sniff, "QUIC", tlsOrQuicSniff());
    Node sniffer = Node::mapping();
    set(sniffer, "enable", Node::boolean(true));
    set(sniffer, "sniff", std::move(sniff));
    set(sniffer, "skip-domain",
        textList({QStringLiteral("Mijia Cloud"), QStringLiteral("+.push.apple.com")}));
    set(root, "sniffer", std::move(sniffer));
}

// Called for a managed mode, whether on or off. A missing "dns" is filled in either way, since
// that step comes before the test of `enabled`; a "dns" from the profile is left alone.
void applyEnhancedMode(Node& root, const EnhancedModeSettings& settings) {
    if (!yamlMappingValue(root, QStringLiteral("dns"))) {
        Node dns = Node::mapping();
        set(dns, "enable", Node::boolean(true));
        set(dns, "enhanced-mode", Node::scalar("fake-ip"));
        set(dns, "fake-ip-range", Node::scalar("198.18.0.1/16"));
        const QStringList servers{QStringLiteral("119.29.29.29"), QStringLiteral("223.5.5.5")};
        set(dns, "default-nameserver", textList(servers));
        // The core refuses an enabled "dns" without "nameserver".
        set(dns, "nameserver", textList(servers));
        set(root, "dns", std::move(dns));
    }
    Node* existing = yamlMappingValue(root, QStringLiteral("tun"));
    if (!settings.enabled) {
        // Switching off does not create a "tun": with none in the profile there is nothing to
        // disable.
        if (existing && existing->isMapping())
            set(*existing, "enable", Node::boolean(false));
        return;
    }
    if (existing && existing->isMapping()) {
        Node tun = *existing;
        set(tun, "enable", Node::boolean(true));
        // The comparison is exact: "mixed" stays, while "Mixed" or an unknown name gives way to
        // the stack from the settings.
        const Node* stack = yamlMappingValue(tun, QStringLiteral("stack"));
        const bool keepStack =
            stack && stack->isScalar() &&
            std::find(std::begin(kTunStacks), std::end(kTunStacks), stack->text()) != std::end(kTunStacks);
        if (!keepStack)
            set(tun, "stack", text(settings.stack));
        set(tun, "dns-hijack", textList(settings.dnsHijack));
        set(tun, "auto-route", Node::boolean(settings.autoRoute));
        set(tun, "auto-detect-interface", Node::boolean(settings.autoDetectInterface));
        // From here on the profile's values win; the hijack list and the two auto switches above
        // come from the settings even when the profile has its own.
        setIfAbsent(tun, "mtu", Node::integer(9000));
        setIfAbsent(tun, "inet4-address", textList({QStringLiteral("198.18.0.1/16")}));
        setIfAbsent(tun, "inet6-address", textList({QStringLiteral("fdfe:dcba:9876::1/126")}));
        setIfAbsent(tun, "recvmsgx", Node::boolean(true));
        setIfAbsent(tun, "sendmsgx", Node::boolean(false));
        set(root, "tun", std::move(tun));
    } else {
        Node tun = Node::mapping();
        set(tun, "enable", Node::boolean(true));
        set(tun, "stack", text(settings.stack));
        set(tun, "auto-route", Node::boolean(settings.autoRoute));
        set(tun, "auto-detect-interface", Node::boolean(settings.autoDetectInterface));
        set(tun, "dns-hijack", textList(settings.dnsHijack));
        set(tun, "mtu", Node::integer(9000));
        set(tun, "inet4-address", textList({QStringLiteral("198.18.0.1/16")}));
        set(tun, "inet6-address", textList({QStringLiteral("fdfe:dcba:9876::1/126")}));
        set(tun, "recvmsgx", Node::boolean(true));
        set(tun, "sendmsgx", Node::boolean(false));
        set(root, "tun", std::move(tun));
    }
    applySniffer(root);
}

// Whether "rules" is a sequence holding this rule; any other "rules" holds nothing.
bool hasRule(const Node& root, const std::string& rule) {
    // Rules are compared as whole texts, so the same rule with other spacing counts as a different
    // one.
    const Node* rules = yamlMappingValue(root, QStringLiteral("rules"));
    if (!rules || !rules->isSequence())
        return false;
    for (const Node& item : rules->items()) {
        if (item.isScalar() && item.text() == rule)
            return true;
    }
    return false;
}

// Puts `first` before the rules, in their order, in one move of the list (a profile may hold
// tens of thousands of rules); "rules" becomes a new block sequence (a "rules" that is not a
// sequence is dropped).
void insertRulesFirst(Node& root, const std::deque<std::string>& first) {
    Node* rules = yamlMappingValue(root, QStringLiteral("rules"));
    if (!rules || !rules->isSequence()) {
        set(root, "rules", Node::sequence());
        // The earlier pointer was null or led to the node just replaced, so the new sequence has
        // to be looked up again.
        rules = yamlMappingValue(root, QStringLiteral("rules"));
    }
    std::vector<Node> added;
    added.reserve(first.size());
    for (const std::string& rule : first)
        added.push_back(Node::scalar(rule));
    std::vector<Node>& items = rules->items();
    // One insertion shifts the existing rules a single time. With `first` as A, B and the rules
    // R1, R2 the list becomes A, B, R1, R2.
    items.insert(items.begin(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    rules->setTag({});
    rules->setCollectionStyle(yaml::CollectionStyle::Any);
}

// The resolved value of a managed key, or an invalid value when there is no such rule.
QVariant managedValue(const GenerationInputs& inputs, const QString& key) {
    // Evaluates the rule again. In a list made by inputs() the value is frozen, so this equals
    // what applyRule was given.
    for (const InjectionRule& rule : inputs.managed) {
        if (rule.key == key)
            return rule.value();
    }
    return {};
}

} // namespace

const QByteArray& RuntimeConfigGenerator::header() {
    // The notice in both shipped languages, whichever the user runs: the file is the same for all.
    static const QByteArray bytes =
        (QStringLiteral("# ") +
         i18n::localizedIn(QStringLiteral("en"), QStringLiteral("runtime_config.notice")) +
         QStringLiteral("\n# ") +
         i18n::localizedIn(QStringLiteral("zh-Hans"), QStringLiteral("runtime_config.notice")) +
         QLatin1Char('\n'))
            .toUtf8();
    return bytes;
}

// The registry and the settings are held by reference and must outlive the generator. The three
// callbacks may be empty; inputs() then leaves the matching fields at their defaults.
RuntimeConfigGenerator::RuntimeConfigGenerator(const ManagedConfigRegistry& registry,
                                               ManagedSettingsSource& settings, RuntimeSecret& secret,
                                               TemporaryRules temporaryRules, QString appVersion,
                                               std::function<QString()> coreHome,
                                               std::function<QString()> stagingFolder)
    : registry_(registry)
    , settings_(settings)
    , secret_(secret)
    , temporaryRules_(std::move(temporaryRules))
    , appVersion_(std::move(appVersion))
    , coreHome_(std::move(coreHome))
    , stagingFolder_(std::move(stagingFolder)) {}

QString RuntimeConfigGenerator::userAgent(const QString& appVersion) {
    // The version "2.3.1" gives "ClashMeta/2.3.1", an empty one "ClashMeta/1.0".
    return QStringLiteral("ClashMeta/") + (appVersion.isEmpty() ? QStringLiteral("1.0") : appVersion);
}

// Goes in through a preserveIfExists rule, so a profile that sets just one of these four entries
// keeps its own map and gets none of the others.
QVariantMap RuntimeConfigGenerator::geoxURLs() {
    const QString base =
        QStringLiteral("https://github.com/MetaCubeX/meta-rules-dat/releases/download/latest/");
    return QVariantMap{
        {QStringLiteral("geoip"), base + QStringLiteral("geoip-lite.dat")},
        {QStringLiteral("geosite"), base + QStringLiteral("geosite.dat")},
        {QStringLiteral("mmdb"), base + QStringLiteral("geoip.metadb")},
        {QStringLiteral("asn"), base + QStringLiteral("GeoLite2-ASN.mmdb")},
    };
}

// Both rules reject UDP to port 443, which QUIC commonly uses; the overseas one spares addresses
// that GEOIP places in CN. Other modes give no rule.
std::optional<QString> RuntimeConfigGenerator::quicRule(const QString& quicBlockMode) {
    if (quicBlockMode == QLatin1String("all"))
        return QStringLiteral("AND,((DST-PORT,443),(NETWORK,UDP)),REJECT");
    if (quicBlockMode == QLatin1String("overseas"))
        return QStringLiteral("AND,((DST-PORT,443),(NETWORK,UDP),(NOT,((GEOIP,CN)))),REJECT");
    return std::nullopt;
}

std::vector<InjectionRule> RuntimeConfigGenerator::managedRules() const {
    std::vector<InjectionRule> rules;
    // The lambda holds a raw pointer into the registry and asks for the value at call time, so
    // these rules follow later changes of the settings until inputs() freezes them.
    for (const ManagedConfigProtocol* entry : registry_.runtimeManagedConfigs())
        rules.push_back(
            {entry->key(), entry->injectionStrategy(), [entry] { return entry->resolvedValue(); }});
    return rules;
}

std::vector<InjectionRule> RuntimeConfigGenerator::builtInRules() const {
    const QString agent = userAgent(appVersion_);
    return {
        {QStringLiteral("geox-url"), InjectionStrategy::preserveIfExists(),
         [] { return QVariant(geoxURLs()); }},
        {QStringLiteral("global-ua"), InjectionStrategy::preserveIfExists(),
         [agent] { return QVariant(agent); }},
    };
}

// Takes a snapshot for one generation. Each managed value is resolved now and returned unchanged
// by its new lambda, so the managed rules in the result no longer depend on the registry or the
// settings.
GenerationInputs RuntimeConfigGenerator::inputs() const {
    GenerationInputs inputs;
    // Resolved here: the providers read settings that belong to this thread.
    for (const InjectionRule& rule : managedRules()) {
        const QVariant value = rule.value();
        inputs.managed.push_back({rule.key, rule.strategy, [value] { return value; }});
    }
    inputs.builtIn = builtInRules();
    inputs.quicRule = quicRule(settings_.advanceSettings().quicBlockMode);
    if (temporaryRules_)
        inputs.temporaryRules = temporaryRules_();
    if (coreHome_)
        inputs.coreHome = coreHome_();
    if (stagingFolder_)
        inputs.stagingFolder = stagingFolder_();
    return inputs;
}

QByteArray RuntimeConfigGenerator::generate(const QByteArray& profile,
                                            const EnhancedModeSettings& enhanced) const {
    // An exception from generateFrom skips adopt(), so the stored secret then stays as it was.
    const GeneratedConfig generated = generateFrom(inputs(), profile, enhanced);
    adopt(generated);
    return generated.bytes;
}

std::function<GeneratedConfig(const QByteArray&)>
RuntimeConfigGenerator::prepare(const EnhancedModeSettings& enhanced) const {
    // The snapshot is taken now, on the calling thread, and moved into the returned function,
    // which captures nothing of `this` and may run later. That function does not store the secret;
    // the caller passes its result to adopt() for that.
    GenerationInputs taken = inputs();
    taken.withProxyGroups = true;
    return [taken = std::move(taken), enhanced](const QByteArray& profile) {
        return generateFrom(taken, profile, enhanced);
    };
}

std::function<GeneratedConfig(const QByteArray&, const TextWriter&)>
RuntimeConfigGenerator::prepareWriting(const EnhancedModeSettings& enhanced, bool loadOnThreads,
                                       bool downloadedProfile) const {
    // Differs from prepare() in that the text goes to `write` piece by piece instead of into
    // `bytes`, and in the two flags, which reach generateText through the snapshot.
    GenerationInputs taken = inputs();
    taken.withProxyGroups = true;
    taken.loadOnThreads = loadOnThreads;
    taken.downloadedProfile = downloadedProfile;
    return [taken = std::move(taken), enhanced](const QByteArray& profile, const TextWriter& write) {
        return generateFrom(taken, profile, enhanced, write);
    };
}

void RuntimeConfigGenerator::adopt(const GeneratedConfig& generated) const {
    // An unset secret leaves the stored one alone; a set but empty one replaces it.
    if (generated.secret)
        secret_.set(*generated.secret);
}

GeneratedConfig RuntimeConfigGenerator::generateFrom(const GenerationInputs& inputs,
                                                     const QByteArray& profile,
                                                     const EnhancedModeSettings& enhanced) {
    // Collects the pieces into one buffer. Space is reserved at the first piece: a profile of
    // 1,000,000 bytes reserves 1,254,096 plus the header length, which spares repeated growth
    // while the text is appended.
    QByteArray bytes;
    std::optional<GeneratedConfig> generated =
        generateText(inputs, profile, enhanced, [&bytes, &profile](const char* data, std::size_t size) {
            // The text comes out about as long as the profile, a little longer where it quotes
            // or escapes what the profile wrote plain.
            if (bytes.isEmpty())
                bytes.reserve(header().size() + profile.size() + profile.size() / 4 + 4096);
            bytes.append(data, static_cast<qsizetype>(size));
        });
    if (!generated)
        return {profile, std::nullopt};
    generated->bytes = std::move(bytes);
    return std::move(*generated);
}

GeneratedConfig RuntimeConfigGenerator::generateFrom(const GenerationInputs& inputs,
                                                     const QByteArray& profile,
                                                     const EnhancedModeSettings& enhanced,
                                                     const TextWriter& write) {
    // generateText gives nullopt only before its first write, so nothing has been written when the
    // fallback below is reached, and the profile's bytes become the whole output.
    std::optional<GeneratedConfig> generated = generateText(inputs, profile, enhanced, write);
    if (generated)
        return std::move(*generated);
    // Only a profile with nothing in it goes to the core as it is: bytes that are not UTF-8 may be
    // UTF-16, which the core reads, with a secret, controllers and listeners the app never saw.
    if (!isUtf8(profile))
        throw ProfileError::unreadable(QStringLiteral("Profile"), QStringLiteral("not UTF-8 text"));
    write(profile.constData(), static_cast<std::size_t>(profile.size()));
    return {};
}

std::optional<GeneratedConfig> RuntimeConfigGenerator::generateText(const GenerationInputs& inputs,
                                                                    const QByteArray& profile,
                                                                    const EnhancedModeSettings& enhanced,
                                                                    const TextWriter& write) {
    // Two cases give nullopt: bytes that are not UTF-8, and text in which the loader finds no
    // document. A YamlError from loading is not caught here and reaches the caller.
    if (!isUtf8(profile)) {
        logWarning(kRuntimeConfigGeneratorCategory, QStringLiteral("Config decode failed: UTF-8"));
        return std::nullopt;
    }
    yaml::LoadLimits limits;
    if (inputs.loadOnThreads)
        limits.splitFromBytes = kLoadOnThreadsFromBytes;
    std::optional<Node> document =
        yaml::loadDocument(std::string_view(profile.constData(), profile.size()), limits);
    if (!document) {
        logWarning(kRuntimeConfigGeneratorCategory, QStringLiteral("YAML compose failed"));
        return std::nullopt;
    }
    Node& root = *document;
    // The app writes the first of a repeated key, the core runs the last.
    refuseRepeatedTopLevelKeys(root);

    // The groups as the profile gives them, before anything is written into the tree.
    std::optional<QList<api::ProxyGroup>> proxyGroups;
    if (inputs.withProxyGroups) {
        if (!root.isMapping()) {
            logDebug(kRuntimeConfigGeneratorCategory, QStringLiteral("YAML parse failed"));
            // A set but empty list says that the groups were looked for and none were found; an
            // unset one says that they still have to be read.
            proxyGroups.emplace();
        } else {
            try {
                const std::optional<QList<api::ProxyGroup>> read = proxyGroupsOf(root);
                if (read)
                    logDebug(kRuntimeConfigGeneratorCategory,
                             QStringLiteral("Parsed %1 proxy groups").arg(read->size()));
                proxyGroups = read.value_or(QList<api::ProxyGroup>());
            } catch (const yaml::YamlError&) {
                // Left to the reader of the profile's text, which reports it.
            }
        }
    }

    QStringList controlChanges;
    if (root.isMapping()) {
        // The forced keys go in first, then the other managed keys, then the built-in ones, so a
        // built-in default gives way to a managed rule that has already written its key.
        for (const InjectionRule& rule : inputs.managed) {
            if (rule.strategy.kind() == InjectionStrategy::Kind::forceOverwrite)
                applyRule(root, rule);
        }
        for (const InjectionRule& rule : inputs.managed) {
            if (rule.strategy.kind() != InjectionStrategy::Kind::forceOverwrite)
                applyRule(root, rule);
        }
        for (const InjectionRule& rule : inputs.builtIn)
            applyRule(root, rule);
        // The secret and the LAN choice come from the frozen rules rather than from the tree, so
        // they are the app's own whatever the profile says. keepCoreControl runs after the rules
        // and therefore sees what they wrote.
        CoreControlPolicy policy;
        policy.appSecret = managedValue(inputs, QStringLiteral("secret")).toString();
        policy.allowLan = managedValue(inputs, QStringLiteral("allow-lan")).toBool();
        policy.enhancedMode = enhanced.managed && enhanced.enabled;
        policy.downloaded = inputs.downloadedProfile;
        policy.coreHome = inputs.coreHome;
        policy.stagingFolder = inputs.stagingFolder;
        controlChanges = keepCoreControl(root, policy);

        if (enhanced.managed)
            applyEnhancedMode(root, enhanced);

        // The QUIC rule goes first, then each temporary rule in front of it, from the last one
        // back; a rule already there is not added twice.
        std::deque<std::string> first;
        // Looks both in the profile's rules and in those already waiting. A rule the profile has
        // stays at its own place there and is not moved to the front.
        const auto absent = [&root, &first](const std::string& rule) {
            return !hasRule(root, rule) && std::find(first.begin(), first.end(), rule) == first.end();
        };
        if (inputs.quicRule) {
            std::string rule = inputs.quicRule->toStdString();
            if (absent(rule))
                first.push_front(std::move(rule));
        }
        // Walking backwards while pushing to the front keeps the given order. With the QUIC rule Q
        // and temporary rules A, B the deque grows from Q to B, Q and then to A, B, Q. If A is
        // given twice, its last position counts.
        for (auto it = inputs.temporaryRules.crbegin(); it != inputs.temporaryRules.crend(); ++it) {
            std::string rule = it->toStdString();
            if (absent(rule))
                first.push_front(std::move(rule));
        }
        // With nothing to add, the list keeps its tag and style, which insertRulesFirst would
        // reset.
        if (!first.empty())
            insertRulesFirst(root, first);
    }

    GeneratedConfig generated;
    // Output starts here, after the last return of nullopt; callers rely on that for their
    // fallback.
    write(header().constData(), static_cast<std::size_t>(header().size()));
    writeYamlText(root, write);
    generated.proxyGroups = std::move(proxyGroups);
    generated.controlChanges = std::move(controlChanges);
    // Port, proxies and secret are read from the finished tree, so they match the text just
    // written; the groups were taken before the changes.
    generated.mixedPort = runtimeMixedPortOf(root);
    generated.proxies = RuntimeProxies{proxyEntriesOf(root), proxyProvidersOf(root), coreDnsEnabledIn(root)};
    if (root.isMapping()) {
        // A missing secret, or one that is not a scalar, leaves the field unset, and adopt() then
        // changes nothing.
        const Node* secret = yamlMappingValue(root, QStringLiteral("secret"));
        if (secret && secret->isScalar()) {
            // A null secret is no secret to the core.
            generated.secret = secret->isNull() ? QString() : QString::fromUtf8(secret->text());
        }
    }
    // This has to come last: `root` must not be read after the move, and the steps above still
    // need it.
    generated.tree = std::make_shared<const Node>(std::move(root));
    return generated;
}

} // namespace tarnwick::profiles
