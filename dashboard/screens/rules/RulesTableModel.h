#pragma once
// The rules table's model: the core's rules in its order, filtered by the search text (the raw
// type, payload and proxy, lower-cased once per rule when the rules arrive), with the position,
// the type as the profile writes it, payload, proxy and all-time match count. Every change
// reloads the rows. Main thread only.

#include "dashboard/api/PageRecords.h"
#include "dashboard/traffic/TrafficStatsRecords.h"

#include <QAbstractTableModel>
#include <QIcon>

namespace tarnwick::dashboard {

class GroupIcons;
class ProcessIconService;

enum class RulesColumn { index, type, payload, proxy, usage };
inline constexpr int kRulesColumnCount = 5;

// "#", "Type", "Payload", "Proxy", "Usage" (also the menu's entries).
QString rawValue(RulesColumn column);
QString title(RulesColumn column);

// The widest texts a value column usually shows ("DOMAIN-KEYWORD", a count in the millions);
// empty for Payload and Proxy.
QStringList usualValues(RulesColumn column);

// "DomainSuffix" → "DOMAIN-SUFFIX"; a type not in the table is upper-cased whole.
QString ruleTypeDisplayName(const QString& type);
// The statistics key: "<type>::<payload>", or the type alone without a payload.
QString ruleStatsKey(const RuleInfo& rule);

class RulesTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // Either service may be null; both must outlive the model otherwise.
    RulesTableModel(ProcessIconService* processIcons, GroupIcons* groupIcons, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void setRules(QList<RuleInfo> rules);
    void setRuleStats(traffic::RuleStats stats);
    void setFilterText(const QString& text);

    const QList<RuleInfo>& rules() const { return rules_; }
    const traffic::RuleStats& ruleStats() const { return stats_; }
    int shownCount() const { return int(shown_.size()); }
    const RuleInfo& shownRule(int row) const { return rules_[shown_[row]]; }
    // The Usage cell's text.
    QString usageText(const RuleInfo& rule) const;

private:
    struct SearchKeys {
        QString type;
        QString payload;
        QString proxy;
    };
    void refilter();
    QIcon proxyIcon(const QString& name) const;

    ProcessIconService* processIcons_;
    GroupIcons* groupIcons_;
    QList<RuleInfo> rules_;
    QList<SearchKeys> keys_;
    QList<int> shown_; // offsets into rules_
    traffic::RuleStats stats_;
    QString lowerFilter_;
};

} // namespace tarnwick::dashboard
