/*
 * Decodes the replies about proxies, groups, providers and rules into records, builds the display
 * form of a group, and parses provider dates. Each fromJson gives decodeRecord a callback that
 * reads the top-level key and passes a decoder for the nested records, so an outer decoder reaches
 * the inner ones through the reader. Fields read as required must be there, while optional ones
 * keep their absence in a std::optional. The display group is made from an already decoded group
 * by stripping quotes from its names, and has its own hash.
 */
#include "dashboard/api/ProxyRecords.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/StripQuotes.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tarnwick::dashboard {

using api::fastjson::ObjectReader;
using api::fastjson::Path;

namespace {

// Keeps absent apart from empty: no text stays no text and is not turned into an empty string.
std::optional<QString> stripped(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return api::stripQuotes(*text);
}

// Has three outcomes: an absent date gives nothing, a well-formed one gives a UTC time, and text
// that does not parse is reported with the key's path. Without that report a malformed date would
// look the same as a missing one.
std::optional<QDateTime> optionalDate(ObjectReader& r, std::string_view key) {
    const std::optional<QString> text = r.optional<QString>(key);
    if (!text)
        return std::nullopt;
    std::optional<QDateTime> date = parseProviderDate(*text);
    if (!date)
        api::fastjson::fail(Path(r.path(), key), QStringLiteral("Cannot decode date: ") + *text);
    return date;
}

SubscriptionInfo decodeSubscription(ObjectReader& r) {
    // Fills the record by position, so the order of the reads must match the order of the fields.
    // All four are integers, so the compiler would not notice a swap.
    return {r.required<qint64>("Upload"), r.required<qint64>("Download"), r.required<qint64>("Total"),
            r.required<qint64>("Expire")};
}

ProxyInfo decodeProxyInfo(ObjectReader& r) {
    return {r.required<QString>("name"), r.required<QString>("type"),
            r.optionalRecordList("history", &DelayHistory::decode)};
}

ProxyProviderInfo decodeProxyProvider(ObjectReader& r) {
    ProxyProviderInfo p;
    p.name = r.required<QString>("name");
    p.type = r.required<QString>("type");
    p.vehicleType = r.required<QString>("vehicleType");
    // The member list is required while the subscription below is optional, so a provider without
    // subscription data still decodes.
    p.proxies = r.requiredRecordList("proxies", &decodeProxyInfo);
    p.updatedAt = optionalDate(r, "updatedAt");
    p.subscriptionInfo = r.optionalRecord("subscriptionInfo", &decodeSubscription);
    return p;
}

RuleProviderInfo decodeRuleProvider(ObjectReader& r) {
    RuleProviderInfo p;
    p.name = r.required<QString>("name");
    p.ruleCount = r.required<qint64>("ruleCount");
    p.behavior = r.required<QString>("behavior");
    p.type = r.required<QString>("type");
    p.vehicleType = r.required<QString>("vehicleType");
    p.updatedAt = optionalDate(r, "updatedAt");
    return p;
}

RuleInfo decodeRule(ObjectReader& r) {
    // Positional as well: payload and proxy have the same type, so exchanging them would compile
    // and mix up the two.
    return {r.required<QString>("type"), r.optional<QString>("payload"), r.optional<QString>("proxy"),
            r.optional<qint64>("size")};
}

} // namespace

DelayHistory DelayHistory::decode(ObjectReader& r) {
    return {r.required<QString>("time"), r.required<qint64>("delay")};
}

// Just the name and type are required, because one map holds plain proxies and groups alike. A
// node without "now" is where the selection chains in ProxyGroupAssembly.cpp end, and "all" is
// tested there before GLOBAL's order is read.
ProxyNode ProxyNode::decode(ObjectReader& r) {
    ProxyNode n;
    n.name = r.required<QString>("name");
    n.type = r.required<QString>("type");
    n.now = r.optional<QString>("now");
    n.all = r.optionalList<QString>("all");
    n.history = r.optionalRecordList("history", &DelayHistory::decode);
    n.hidden = r.optional<bool>("hidden");
    n.icon = r.optional<QString>("icon");
    n.fixed = r.optional<QString>("fixed");
    n.providerName = r.optional<QString>("provider-name");
    n.dialerProxy = r.optional<QString>("dialer-proxy");
    return n;
}

ProxiesResponse ProxiesResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxiesResponse"), [](ObjectReader& r) {
        return ProxiesResponse{r.requiredRecordMap("proxies", &ProxyNode::decode)};
    });
}

// Stricter than ProxyNode: the member list and the hidden flag are required here, which lets the
// group assembly walk the members without testing for a list.
ProxyGroupNode ProxyGroupNode::decode(ObjectReader& r) {
    ProxyGroupNode g;
    g.name = r.required<QString>("name");
    g.type = r.required<QString>("type");
    g.now = r.optional<QString>("now");
    g.all = r.requiredList<QString>("all");
    g.hidden = r.required<bool>("hidden");
    g.icon = r.optional<QString>("icon");
    g.alive = r.optional<bool>("alive");
    g.testUrl = r.optional<QString>("testUrl");
    g.fixed = r.optional<QString>("fixed");
    return g;
}

ProxyGroupsResponse ProxyGroupsResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxyGroupsResponse"), [](ObjectReader& r) {
        // The key must exist, yet its value is then read as optional: a null list gives no groups,
        // and a reply without the key fails.
        r.requiredPresent("proxies");
        std::optional<QList<ProxyGroupNode>> groups =
            r.optionalRecordList("proxies", &ProxyGroupNode::decode);
        return ProxyGroupsResponse{groups.value_or(QList<ProxyGroupNode>())};
    });
}

// The name is copied from id, so id must be declared before name in the class: members are
// initialised in declaration order, not in the order written here. Names, selection, pin and final
// node all lose their quotes, so they can be compared with the members added below.
ProxyGroup::ProxyGroup(const ProxyGroupNode& node, std::optional<QHash<QString, qint64>> delays,
                       std::optional<QHash<QString, QString>> types, std::optional<QString> final)
    : id(api::stripQuotes(node.name))
    , name(id)
    , type(node.type)
    , now(stripped(node.now))
    , hidden(node.hidden)
    , icon(node.icon)
    , nodeDelays(std::move(delays))
    , nodeTypes(std::move(types))
    , fixed(stripped(node.fixed))
    , finalNode(stripped(final)) {
    all.reserve(node.all.size());
    for (const QString& member : node.all)
        all.append(api::stripQuotes(member));
}

// Compares in lower case, so "URLTest" and "urltest" both match; the hyphenated spelling needs its
// own comparison.
bool ProxyGroup::isAutoSelect() const {
    const QString lower = type.toLower();
    return lower == QLatin1String("smart") || lower == QLatin1String("urltest") ||
           lower == QLatin1String("url-test") || lower == QLatin1String("fallback");
}

// Must stay in step with the equality of ProxyGroup: a field hashed here but ignored there would
// give equal groups different hashes.
size_t qHash(const ProxyGroup& g, size_t seed) {
    // Maps hash by their entries in any order, as they compare.
    size_t delays = 0;
    if (g.nodeDelays) {
        // Adding the entry hashes makes the total independent of iteration order, which can differ
        // between two equal tables. The fixed seed 0 gives an entry the same share in both.
        for (auto it = g.nodeDelays->cbegin(); it != g.nodeDelays->cend(); ++it)
            delays += qHashMulti(0, it.key(), it.value());
    }
    size_t types = 0;
    if (g.nodeTypes) {
        for (auto it = g.nodeTypes->cbegin(); it != g.nodeTypes->cend(); ++it)
            types += qHashMulti(0, it.key(), it.value());
    }
    // Each optional goes in with its presence flag, because value_or alone would make an absent
    // selection and an empty one hash alike.
    return qHashMulti(seed, g.id, g.name, g.type, g.now.value_or(QString()), g.now.has_value(), g.all,
                      g.hidden, g.icon.value_or(QString()), g.icon.has_value(), g.nodeDelays.has_value(),
                      delays, g.nodeTypes.has_value(), types, g.fixed.value_or(QString()),
                      g.fixed.has_value(), g.finalNode.value_or(QString()), g.finalNode.has_value());
}

ProxyProvidersResponse ProxyProvidersResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("ProxyProvidersResponse"), [](ObjectReader& r) {
        r.requiredPresent("providers");
        ProxyProvidersResponse response;
        // After the presence check, a key for which has() is false leaves the map empty instead of
        // failing the reply.
        if (r.has("providers"))
            response.providers = r.requiredRecordMap("providers", &decodeProxyProvider);
        return response;
    });
}

RuleProvidersResponse RuleProvidersResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("RuleProvidersResponse"), [](ObjectReader& r) {
        r.requiredPresent("providers");
        RuleProvidersResponse response;
        if (r.has("providers"))
            response.providers = r.requiredRecordMap("providers", &decodeRuleProvider);
        return response;
    });
}

QString RuleInfo::id() const {
    // An absent part and an empty one give the same id, although the two rules compare as
    // different.
    return type + QLatin1Char('-') + payload.value_or(QString()) + QLatin1Char('-') +
           proxy.value_or(QString());
}

RulesResponse RulesResponse::fromJson(const QByteArray& bytes) {
    return api::fastjson::decodeRecord(bytes, QStringLiteral("RulesResponse"), [](ObjectReader& r) {
        return RulesResponse{r.requiredRecordList("rules", &decodeRule)};
    });
}

std::optional<QDateTime> parseProviderDate(const QString& text) {
    // Static, so the pattern is built on the first call and reused. The fraction may be missing or
    // have one to nine digits, but a zone is required: a date without "Z" or an offset gives
    // nothing.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(Z|[+-]\\d{2}:\\d{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QString fraction = m.captured(7);
    // Padding with two zeros and taking three digits gives milliseconds and cuts off the rest: "5"
    // becomes "500", "05" becomes "050" or 50 ms, and "123456789" becomes 123.
    const int millis = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), millis);
    // The pattern checks digits, not ranges, so a date such as 30 February or an hour of 25 is
    // refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The offset is in seconds east of UTC: "-05:30" gives (5 * 60 + 30) * 60 * -1, which is
        // -19800.
        offset = (hours * 60 + minutes) * 60 * (zone.front() == QLatin1Char('-') ? -1 : 1);
    }
    // Converting to UTC gives dates from different zones one common form: 12:00 at -05:30 becomes
    // 17:30.
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

} // namespace tarnwick::dashboard
