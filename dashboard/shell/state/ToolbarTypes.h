#pragma once
// The values the toolbar state holds for the pages: the proxy mode, page tabs and preferences, the
// route map's time window, and one configuration as the tray app reports it.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace tarnwick::dashboard {

enum class ProxyMode { direct, rule, global };
QList<ProxyMode> allProxyModes();
QString rawValue(ProxyMode mode);
std::optional<ProxyMode> proxyModeFromRaw(const QString& raw);
QString title(ProxyMode mode);

enum class ProxiesCategory { groups, subscriptions };
QString rawValue(ProxiesCategory category);
std::optional<ProxiesCategory> proxiesCategoryFromRaw(const QString& raw);
QString title(ProxiesCategory category);

enum class ProvidersCategory { rule, geo };
QString rawValue(ProvidersCategory category);
std::optional<ProvidersCategory> providersCategoryFromRaw(const QString& raw);
QString title(ProvidersCategory category);

enum class NodePreviewStyle { automatic, dot, bar };
// "auto", "dot", "bar".
QString rawValue(NodePreviewStyle style);
std::optional<NodePreviewStyle> nodePreviewStyleFromRaw(const QString& raw);

enum class RouteMapTimeRange { live, today, thisMonth, lastMonth };
QList<RouteMapTimeRange> allRouteMapTimeRanges();
// "live", "today", "month", "lastMonth".
QString rawValue(RouteMapTimeRange range);
std::optional<RouteMapTimeRange> routeMapTimeRangeFromRaw(const QString& raw);
QString title(RouteMapTimeRange range);

struct ConfigItem {
    QString displayName;
    QString fileName;
    bool isSubscription = false;
    std::optional<QString> subscriptionId;
    std::optional<QString> url;
    std::optional<double> updateInterval;
    std::optional<QDateTime> lastUpdated;
    std::optional<std::int64_t> trafficUsed;
    std::optional<std::int64_t> trafficTotal;
    std::optional<std::int64_t> trafficExpire;

    bool operator==(const ConfigItem&) const = default;

    // One entry of the tray app's list: "displayName" and "fileName" must be text; every other
    // key of another type counts as absent. Real numbers may come as any D-Bus number, integers
    // as any D-Bus integer; "lastUpdated" only above 0 gives a date.
    static std::optional<ConfigItem> fromDictionary(const QVariantMap& entry);
    // "Display::file.yaml" (split at the first "::", empty pieces dropped), else the file name
    // with ".yaml" and ".yml" removed as the display name.
    static ConfigItem fromName(const QString& text);
};

// Values of a received user info, read by type: a value of another type counts as absent.
std::optional<QString> textValue(const QVariantMap& map, const QString& key);
std::optional<bool> boolValue(const QVariantMap& map, const QString& key);
// Any D-Bus integer type that fits in 64 signed bits.
std::optional<std::int64_t> integerValue(const QVariantMap& map, const QString& key);

} // namespace tarnwick::dashboard
