/*
 * Describes the dashboard's pages in one constant table and converts traffic categories to titles
 * and JSON. The page functions all read that table: lookups by item index it directly, while
 * lookup by raw text scans it. The category functions build on the raw text that the traffic
 * database code defines, so titles and JSON share its spelling.
 */
#include "dashboard/shell/state/SharedEnums.h"

#include "common/i18n/Localization.h"
#include "common/json/JsonReader.h"

namespace tarnwick::dashboard {

namespace {

// One page's fixed data. The pointers refer to string literals, so rows need no ownership and the
// table can be constexpr.
struct SidebarRow {
    SidebarItem item;
    const char* raw;
    const char* key;
    const char* icon;
    SidebarGroup group;
};

// Row order must equal the declaration order of SidebarItem, because rowOf uses the enumerator's
// value as index: proxies has value 4 and so must be the fifth row. A row out of place would give
// a page another page's title, icon and group.
constexpr SidebarRow kSidebar[] = {
    {SidebarItem::overview, "Overview", "dashboard.sidebar.overview", "square.grid.2x2", SidebarGroup::main},
    {SidebarItem::trafficStats, "TrafficStats", "dashboard.sidebar.trafficStats", "chart.xyaxis.line",
     SidebarGroup::main},
    {SidebarItem::connections, "Connections", "dashboard.sidebar.connections",
     "point.3.connected.trianglepath.dotted", SidebarGroup::main},
    {SidebarItem::logs, "Logs", "dashboard.sidebar.logs", "list.bullet.rectangle.portrait",
     SidebarGroup::main},
    {SidebarItem::proxies, "Proxies", "dashboard.sidebar.proxies", "network", SidebarGroup::proxy},
    {SidebarItem::rules, "Rules", "dashboard.sidebar.rules", "checklist", SidebarGroup::proxy},
    {SidebarItem::providers, "Providers", "dashboard.sidebar.providers", "shippingbox", SidebarGroup::proxy},
    {SidebarItem::configs, "Configs", "dashboard.sidebar.configs", "square.stack.3d.up",
     SidebarGroup::settings},
    {SidebarItem::advanced, "Advanced", "dashboard.sidebar.advanced", "slider.horizontal.3",
     SidebarGroup::settings},
    {SidebarItem::topology, "Topology", "dashboard.sidebar.topology",
     "point.bottomleft.forward.to.point.topright.scurvepath", SidebarGroup::visualization},
    {SidebarItem::routeMap, "RouteMap", "dashboard.sidebar.routeMap", "map", SidebarGroup::visualization},
};

// There is no range check, so the item must be a declared enumerator with a row.
const SidebarRow& rowOf(SidebarItem item) {
    return kSidebar[static_cast<int>(item)];
}

} // namespace

QList<SidebarItem> allSidebarItems() {
    QList<SidebarItem> all;
    for (const SidebarRow& row : kSidebar)
        all.append(row.item);
    return all;
}

QString rawValue(SidebarItem item) {
    return QString::fromLatin1(rowOf(item).raw);
}

// The comparison is exact, so "overview" finds nothing while "Overview" does.
std::optional<SidebarItem> sidebarItemFromRaw(const QString& raw) {
    for (const SidebarRow& row : kSidebar) {
        if (raw == QLatin1String(row.raw))
            return row.item;
    }
    return std::nullopt;
}

QString titleKey(SidebarItem item) {
    return QString::fromLatin1(rowOf(item).key);
}

QString title(SidebarItem item) {
    return i18n::localized(titleKey(item));
}

QString icon(SidebarItem item) {
    return QString::fromLatin1(rowOf(item).icon);
}

SidebarGroup group(SidebarItem item) {
    return rowOf(item).group;
}

QString titleKey(TrafficCategory category) {
    // rawText gives a view, which need not end in a null character, so the length is passed along
    // with the pointer.
    return QStringLiteral("traffic.category.") +
           QString::fromUtf8(rawText(category).data(), static_cast<qsizetype>(rawText(category).size()));
}

QString title(TrafficCategory category) {
    return i18n::localized(titleKey(category));
}

QJsonValue toJson(TrafficCategory category) {
    const std::string_view raw = rawText(category);
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

// Text is required first, then a known category. The path goes into the error so that the caller
// can tell which field was wrong.
TrafficCategory trafficCategoryFromJson(const QJsonValue& value, const QString& path) {
    const QString text = json::decodeValue<QString>(value, path);
    const std::optional<TrafficCategory> category = trafficdb::trafficCategoryFromRawText(text.toStdString());
    // Only the first 64 characters of the bad text are quoted, which keeps the message short for
    // any input.
    if (!category)
        throw json::JsonDecodeError(path, QStringLiteral("not a traffic category: ") + text.left(64));
    return *category;
}

} // namespace tarnwick::dashboard
