/*
 * Serves the core's rules to the table and joins each to its match count. Three structures work
 * together: rules_ in the core's order, keys_ with lower-case search texts at the same positions,
 * and shown_ with the positions that pass the filter. A view row goes through shown_ to reach its
 * rule. New rules or a new filter rebuild shown_ in refilter, while new counts or icons only
 * announce changed cells.
 */
#include "dashboard/screens/rules/RulesTableModel.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/ProcessIconService.h"
#include "dashboard/shell/tables/GroupIcons.h"
#include "dashboard/shell/tables/PlainText.h"

#include <QBrush>
#include <QHash>
#include <QLocale>

namespace tarnwick::dashboard {

// Fixed English names, the same in any interface language, unlike title, which is localized.
QString rawValue(RulesColumn column) {
    switch (column) {
    case RulesColumn::index:
        return QStringLiteral("#");
    case RulesColumn::type:
        return QStringLiteral("Type");
    case RulesColumn::payload:
        return QStringLiteral("Payload");
    case RulesColumn::proxy:
        return QStringLiteral("Proxy");
    case RulesColumn::usage:
        return QStringLiteral("Usage");
    }
    return {};
}

QString title(RulesColumn column) {
    switch (column) {
    case RulesColumn::index:
        return QStringLiteral("#");
    case RulesColumn::type:
        return i18n::localized(QStringLiteral("dashboard.rules.column.type"));
    case RulesColumn::payload:
        return i18n::localized(QStringLiteral("dashboard.rules.column.payload"));
    case RulesColumn::proxy:
        return i18n::localized(QStringLiteral("dashboard.rules.column.proxy"));
    case RulesColumn::usage:
        return i18n::localized(QStringLiteral("dashboard.rules.column.usage"));
    }
    return {};
}

// Turns the core's type names into the spelling used in rule configurations: "DomainSuffix"
// becomes "DOMAIN-SUFFIX". The lookup is case-sensitive, and a name not in the table is
// upper-cased, so "MATCH" stays as it is and "Foo" would show as "FOO". A new type with a hyphen
// needs its own entry.
QString ruleTypeDisplayName(const QString& type) {
    static const QHash<QString, QString> kNames = {
        {"Domain", "DOMAIN"},
        {"DomainSuffix", "DOMAIN-SUFFIX"},
        {"DomainKeyword", "DOMAIN-KEYWORD"},
        {"DomainRegex", "DOMAIN-REGEX"},
        {"DomainWildcard", "DOMAIN-WILDCARD"},
        {"GeoSite", "GEOSITE"},
        {"GeoIP", "GEOIP"},
        {"SrcGeoIP", "SRC-GEOIP"},
        {"IPASN", "IP-ASN"},
        {"SrcIPASN", "SRC-IP-ASN"},
        {"IPCIDR", "IP-CIDR"},
        {"SrcIPCIDR", "SRC-IP-CIDR"},
        {"IPSuffix", "IP-SUFFIX"},
        {"SrcIPSuffix", "SRC-IP-SUFFIX"},
        {"SrcPort", "SRC-PORT"},
        {"DstPort", "DST-PORT"},
        {"InPort", "IN-PORT"},
        {"InUser", "IN-USER"},
        {"InName", "IN-NAME"},
        {"InType", "IN-TYPE"},
        {"DSCP", "DSCP"},
        {"ProcessName", "PROCESS-NAME"},
        {"ProcessPath", "PROCESS-PATH"},
        {"ProcessNameRegex", "PROCESS-NAME-REGEX"},
        {"ProcessPathRegex", "PROCESS-PATH-REGEX"},
        {"RuleSet", "RULE-SET"},
        {"Network", "NETWORK"},
        {"Uid", "UID"},
        {"SubRules", "SUB-RULE"},
        {"Match", "MATCH"},
        {"AND", "AND"},
        {"OR", "OR"},
        {"NOT", "NOT"},
    };
    const auto it = kNames.constFind(type);
    return it != kNames.constEnd() ? *it : type.toUpper();
}

// Sample cell texts for each column. The usage samples are formatted the way usageText does it,
// with the locale's digit grouping. Payload and proxy have no typical text and give an empty list.
QStringList usualValues(RulesColumn column) {
    switch (column) {
    case RulesColumn::index:
        return {QString::number(9999)};
    case RulesColumn::type:
        return {QStringLiteral("DOMAIN-KEYWORD"), QStringLiteral("DOMAIN-WILDCARD"),
                QStringLiteral("PROCESS-NAME")};
    case RulesColumn::usage:
        return {QLocale().toString(qlonglong(9'999'999)),
                i18n::localized(QStringLiteral("dashboard.rules.usage.notApplicable"))};
    case RulesColumn::payload:
    case RulesColumn::proxy:
        break;
    }
    return {};
}

// Builds the key that finds a rule's count, from the raw type and not the display name. Type
// "DomainSuffix" with payload "example.com" gives "DomainSuffix::example.com"; a missing or empty
// payload gives the type alone. The proxy is not part of it, so two rules with the same type and
// payload show the same count.
QString ruleStatsKey(const RuleInfo& rule) {
    if (rule.payload && !rule.payload->isEmpty())
        return rule.type + QStringLiteral("::") + *rule.payload;
    return rule.type;
}

RulesTableModel::RulesTableModel(ProcessIconService* processIcons, GroupIcons* groupIcons, QObject* parent)
    : QAbstractTableModel(parent)
    , processIcons_(processIcons)
    , groupIcons_(groupIcons) {
    if (groupIcons_) {
        connect(groupIcons_, &GroupIcons::iconArrived, this, [this] {
            // The signal does not say which rows use the icon, so the whole proxy column is
            // repainted. With no rows the last index would be row -1, hence the check.
            if (!shown_.isEmpty()) {
                const int column = static_cast<int>(RulesColumn::proxy);
                Q_EMIT dataChanged(index(0, column), index(int(shown_.size()) - 1, column),
                                   {Qt::DecorationRole});
            }
        });
    }
}

int RulesTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: Qt's model rules ask for no rows under a valid parent.
    return parent.isValid() ? 0 : int(shown_.size());
}

int RulesTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kRulesColumnCount;
}

// A rejecting rule shows the "not applicable" text even if a count is stored. Otherwise a missing,
// zero or negative count gives an empty cell.
QString RulesTableModel::usageText(const RuleInfo& rule) const {
    const QString proxy = rule.proxy.value_or(QString());
    if (proxy == QLatin1String("REJECT") || proxy == QLatin1String("REJECT-DROP"))
        return i18n::localized(QStringLiteral("dashboard.rules.usage.notApplicable"));
    const auto it = stats_.constFind(ruleStatsKey(rule));
    if (it == stats_.constEnd() || *it <= 0)
        return {};
    return QLocale().toString(qlonglong(*it));
}

// A built-in proxy's badge wins; then comes the group's own icon, with the generic one handed over
// as its fallback. Both services may be null, and the generic icon then stands alone.
QIcon RulesTableModel::proxyIcon(const QString& name) const {
    if (const std::optional<QIcon> badge = builtin::badgeImage(name))
        return *badge;
    const QIcon generic = processIcons_ ? processIcons_->proxyIcon() : groupBadgeIcon();
    return groupIcons_ ? groupIcons_->icon(name, generic) : generic;
}

QVariant RulesTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shown_.size() || index.column() >= kRulesColumnCount)
        return {};
    // The row counts filtered rules only. With shown_ holding 0, 4 and 7, row 2 reads rules_[7]
    // and its index cell shows 7. Positions start at 0.
    const RuleInfo& rule = rules_[shown_[index.row()]];
    const auto column = static_cast<RulesColumn>(index.column());
    const QString proxy = rule.proxy.value_or(QString());
    // Accepts both spellings of the catch-all type, which has no payload and gets a dash in a
    // fainter colour.
    const bool noPayload = rule.type == QLatin1String("Match") || rule.type == QLatin1String("MATCH");
    // Shared by the display and tooltip roles, so a tooltip repeats exactly the text of its cell.
    auto text = [&]() -> QString {
        switch (column) {
        case RulesColumn::index:
            // The rule's own position in the core's list: a search must not renumber it.
            return QString::number(shown_[index.row()]);
        case RulesColumn::type:
            return ruleTypeDisplayName(rule.type);
        case RulesColumn::payload:
            return noPayload ? QStringLiteral("-") : rule.payload.value_or(QString());
        case RulesColumn::proxy:
            if (const auto builtinType = builtin::proxyTypeFromRaw(proxy))
                return builtin::displayName(*builtinType);
            return proxy;
        case RulesColumn::usage:
            return usageText(rule);
        }
        return {};
    };
    switch (role) {
    case Qt::DisplayRole:
        return text();
    case Qt::ToolTipRole:
        return column == RulesColumn::payload || column == RulesColumn::proxy ? plainToolTip(text())
                                                                              : QVariant();
    case Qt::DecorationRole:
        return column == RulesColumn::proxy ? proxyIcon(proxy) : QVariant();
    case Qt::ForegroundRole:
        switch (column) {
        case RulesColumn::index:
            // The palette's secondary shade.
            return QBrush(color(NamedColor::gray));
        case RulesColumn::payload:
            return noPayload ? QVariant(QBrush(color(NamedColor::tertiaryLabel))) : QVariant();
        case RulesColumn::usage: {
            const QString usage = usageText(rule);
            if (usage.isEmpty())
                return {};
            // Must name the same proxies as usageText, or the "not applicable" text would get the
            // colour of a count.
            const bool notApplicable =
                proxy == QLatin1String("REJECT") || proxy == QLatin1String("REJECT-DROP");
            return QBrush(color(notApplicable ? NamedColor::tertiaryLabel : NamedColor::gray));
        }
        default:
            return {};
        }
    default:
        return {};
    }
}

QVariant RulesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kRulesColumnCount)
        return {};
    return title(static_cast<RulesColumn>(section));
}

void RulesTableModel::setRules(QList<RuleInfo> rules) {
    rules_ = std::move(rules);
    keys_.clear();
    keys_.reserve(rules_.size());
    // One entry per rule in the same order, because refilter reads keys_ by rule position. They
    // hold the raw values, so "DomainSuffix" is searched as "domainsuffix". Lower-casing here
    // saves doing it for each rule on every search.
    for (const RuleInfo& rule : rules_)
        keys_.append({rule.type.toLower(), rule.payload.value_or(QString()).toLower(),
                      rule.proxy.value_or(QString()).toLower()});
    refilter();
}

// Replaces all counts, so an empty map blanks them. The filter does not look at counts, so the
// rows stay and only the usage column is refreshed; naming no roles covers both its text and its
// colour.
void RulesTableModel::setRuleStats(traffic::RuleStats stats) {
    stats_ = std::move(stats);
    if (!shown_.isEmpty()) {
        const int column = static_cast<int>(RulesColumn::usage);
        Q_EMIT dataChanged(index(0, column), index(int(shown_.size()) - 1, column));
    }
}

void RulesTableModel::setFilterText(const QString& text) {
    const QString lower = text.toLower();
    // Compared after lower-casing, so going from "Goo" to "goo" causes no model reset, which would
    // clear the view's selection. Spaces are not trimmed and count as part of the search.
    if (lower == lowerFilter_)
        return;
    lowerFilter_ = lower;
    refilter();
}

// Keeps a rule when its type, payload or proxy contains the filter; an empty filter keeps them
// all. Positions are appended in ascending order, so the core's order survives a search. The reset
// calls tell views to drop their old row indexes.
void RulesTableModel::refilter() {
    beginResetModel();
    shown_.clear();
    shown_.reserve(rules_.size());
    for (int i = 0; i < rules_.size(); ++i) {
        const SearchKeys& k = keys_[i];
        if (lowerFilter_.isEmpty() || k.type.contains(lowerFilter_) || k.payload.contains(lowerFilter_) ||
            k.proxy.contains(lowerFilter_))
            shown_.append(i);
    }
    endResetModel();
}

} // namespace tarnwick::dashboard

#include "moc_RulesTableModel.cpp"
