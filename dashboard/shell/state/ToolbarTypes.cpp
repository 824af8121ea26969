/*
 * Converts the toolbar's enums to and from their raw texts and reads configurations out of maps or
 * plain strings. One table per enum serves both directions, so a rawValue and its parser cannot
 * drift apart, while the localized titles go by the enumerator's number instead. The typed readers
 * textValue, boolValue and integerValue give nothing for a missing key or a foreign type.
 * ConfigItem::fromDictionary builds on them, and TrayMirror reads the tray app's messages with the
 * first two. No state is kept between calls.
 */
#include "dashboard/shell/state/ToolbarTypes.h"

#include "common/bus/UserInfoValues.h"
#include "common/i18n/Localization.h"

#include <QMetaType>
#include <QTimeZone>

#include <limits>

namespace tarnwick::dashboard {

namespace {

// The comparison is exact and case-sensitive, so "Rule" or " rule" finds nothing. The row count
// comes from the table itself, and a new row needs no change here.
template <typename Enum, std::size_t N>
std::optional<Enum> fromTable(const QString& raw, const std::pair<Enum, const char*> (&table)[N]) {
    for (const auto& [value, text] : table) {
        if (raw == QLatin1String(text))
            return value;
    }
    return std::nullopt;
}

template <typename Enum, std::size_t N>
QString textOf(Enum value, const std::pair<Enum, const char*> (&table)[N]) {
    for (const auto& [v, text] : table) {
        if (v == value)
            return QString::fromLatin1(text);
    }
    // A value without a row gives an empty text and no error, so a new enumerator needs its row in
    // the table too.
    return {};
}

constexpr std::pair<ProxyMode, const char*> kModes[] = {
    {ProxyMode::direct, "direct"}, {ProxyMode::rule, "rule"}, {ProxyMode::global, "global"}};
constexpr std::pair<ProxiesCategory, const char*> kProxiesCategories[] = {
    {ProxiesCategory::groups, "groups"}, {ProxiesCategory::subscriptions, "subscriptions"}};
constexpr std::pair<ProvidersCategory, const char*> kProvidersCategories[] = {
    {ProvidersCategory::rule, "rule"}, {ProvidersCategory::geo, "geo"}};
constexpr std::pair<NodePreviewStyle, const char*> kPreviewStyles[] = {
    {NodePreviewStyle::automatic, "auto"}, {NodePreviewStyle::dot, "dot"}, {NodePreviewStyle::bar, "bar"}};
// The texts need not match the enumerators: thisMonth is written "month", and the text "thisMonth"
// would not parse back.
constexpr std::pair<RouteMapTimeRange, const char*> kTimeRanges[] = {
    {RouteMapTimeRange::live, "live"},
    {RouteMapTimeRange::today, "today"},
    {RouteMapTimeRange::thisMonth, "month"},
    {RouteMapTimeRange::lastMonth, "lastMonth"}};

} // namespace

QList<ProxyMode> allProxyModes() {
    return {ProxyMode::direct, ProxyMode::rule, ProxyMode::global};
}

QString rawValue(ProxyMode mode) {
    return textOf(mode, kModes);
}

std::optional<ProxyMode> proxyModeFromRaw(const QString& raw) {
    return fromTable(raw, kModes);
}

QString title(ProxyMode mode) {
    // Indexed by the enumerator's number, so the order must follow the enum's declaration: rule is
    // 1 and picks "overview.mode.rule". An enumerator added without a key here would read past the
    // end of the array.
    static const char* const keys[] = {"overview.mode.direct", "overview.mode.rule", "overview.mode.global"};
    return i18n::localized(QString::fromLatin1(keys[static_cast<int>(mode)]));
}

QString rawValue(ProxiesCategory category) {
    return textOf(category, kProxiesCategories);
}

std::optional<ProxiesCategory> proxiesCategoryFromRaw(const QString& raw) {
    return fromTable(raw, kProxiesCategories);
}

QString title(ProxiesCategory category) {
    static const char* const keys[] = {"proxies.category.groups", "proxies.category.subscriptions"};
    return i18n::localized(QString::fromLatin1(keys[static_cast<int>(category)]));
}

QString rawValue(ProvidersCategory category) {
    return textOf(category, kProvidersCategories);
}

std::optional<ProvidersCategory> providersCategoryFromRaw(const QString& raw) {
    return fromTable(raw, kProvidersCategories);
}

QString title(ProvidersCategory category) {
    static const char* const keys[] = {"providers.category.rule", "providers.category.geo"};
    return i18n::localized(QString::fromLatin1(keys[static_cast<int>(category)]));
}

QString rawValue(NodePreviewStyle style) {
    return textOf(style, kPreviewStyles);
}

std::optional<NodePreviewStyle> nodePreviewStyleFromRaw(const QString& raw) {
    return fromTable(raw, kPreviewStyles);
}

QList<RouteMapTimeRange> allRouteMapTimeRanges() {
    return {RouteMapTimeRange::live, RouteMapTimeRange::today, RouteMapTimeRange::thisMonth,
            RouteMapTimeRange::lastMonth};
}

QString rawValue(RouteMapTimeRange range) {
    return textOf(range, kTimeRanges);
}

std::optional<RouteMapTimeRange> routeMapTimeRangeFromRaw(const QString& raw) {
    return fromTable(raw, kTimeRanges);
}

QString title(RouteMapTimeRange range) {
    // Same order as the enum: thisMonth is 2 and picks "routeMap.timeRange.month".
    static const char* const keys[] = {"routeMap.timeRange.live", "routeMap.timeRange.today",
                                       "routeMap.timeRange.month", "routeMap.timeRange.lastMonth"};
    return i18n::localized(QString::fromLatin1(keys[static_cast<int>(range)]));
}

std::optional<QString> textValue(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    // The type is tested first because toString would also convert other types: the number 5 would
    // pass as "5".
    if (it == map.cend() || it->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

std::optional<bool> boolValue(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    // Without the type test toBool would accept numbers and texts as well, and a text such as "no"
    // would count as true.
    if (it == map.cend() || it->metaType().id() != QMetaType::Bool)
        return std::nullopt;
    return it->toBool();
}

std::optional<std::int64_t> integerValue(const QVariantMap& map, const QString& key) {
    const auto it = map.constFind(key);
    if (it == map.cend())
        return std::nullopt;
    // Doubles, booleans and texts end in the default branch, so 1.5 is absent and not rounded to
    // an integer.
    switch (it->metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return it->toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong value = it->toULongLong();
        // A larger value would turn negative in the cast: 18446744073709551615 would become -1. It
        // counts as absent.
        if (value > qulonglong(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(value);
    }
    default:
        return std::nullopt;
    }
}

std::optional<ConfigItem> ConfigItem::fromDictionary(const QVariantMap& entry) {
    const std::optional<QString> displayName = textValue(entry, QStringLiteral("displayName"));
    const std::optional<QString> fileName = textValue(entry, QStringLiteral("fileName"));
    // Only the presence and type of the two names matter here; an empty text still makes an item.
    if (!displayName || !fileName)
        return std::nullopt;
    ConfigItem item;
    item.displayName = *displayName;
    item.fileName = *fileName;
    // A missing flag becomes false, while the other optional keys stay empty, so a caller can tell
    // "not reported" from zero.
    item.isSubscription = boolValue(entry, QStringLiteral("isSubscription")).value_or(false);
    item.subscriptionId = textValue(entry, QStringLiteral("subscriptionId"));
    item.url = textValue(entry, QStringLiteral("url"));
    item.updateInterval = bus::numberValue(entry, QStringLiteral("updateInterval"));
    // Seconds since the epoch, with fractions: 1700000000.5 becomes 1700000000500 milliseconds.
    // NaN fails the comparisons below, and the upper bound keeps the product under 1e15, well
    // inside qint64.
    const std::optional<double> lastUpdated = bus::numberValue(entry, QStringLiteral("lastUpdated"));
    // Far beyond any real update time a date cannot be made: treated as absent.
    if (lastUpdated && *lastUpdated > 0 && *lastUpdated < 1e12)
        item.lastUpdated = QDateTime::fromMSecsSinceEpoch(qint64(*lastUpdated * 1000), QTimeZone::utc());
    item.trafficUsed = integerValue(entry, QStringLiteral("trafficUsed"));
    item.trafficTotal = integerValue(entry, QStringLiteral("trafficTotal"));
    item.trafficExpire = integerValue(entry, QStringLiteral("trafficExpire"));
    return item;
}

ConfigItem ConfigItem::fromName(const QString& text) {
    ConfigItem item;
    const qsizetype split = text.indexOf(QLatin1String("::"));
    // Both pieces must have text. "Home::a.yaml" splits at 4 into "Home" and "a.yaml", and
    // "A::B::c" into "A" and "B::c". "::a.yaml" (split is 0), "Home::" (4 + 2 equals the size) and
    // a text without "::" (split is -1) all go on to the plain file name below.
    if (split > 0 && split + 2 < text.size()) {
        item.displayName = text.left(split);
        item.fileName = text.mid(split + 2);
        return item;
    }
    item.fileName = text;
    QString display = text;
    // remove takes out each occurrence, not just one at the end: "a.yaml.bak" is shown as "a.bak".
    // The file name set above keeps its full text.
    display.remove(QStringLiteral(".yaml"));
    display.remove(QStringLiteral(".yml"));
    item.displayName = display;
    return item;
}

} // namespace tarnwick::dashboard
