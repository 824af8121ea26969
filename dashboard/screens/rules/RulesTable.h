#pragma once
// The rules table: position, type, payload, proxy (with its badge or group icon) and usage, in the
// core's order; no sorting; columns hidden and shown from the header's menu (titled with the raw
// column names), widths held within each column's bounds, the layout kept under
// "TarnwickDashboard.Rules.TableView".

#include "dashboard/screens/rules/RulesTableModel.h"

#include <QTableView>

class QSettings;

namespace tarnwick::dashboard {

class ColumnHeader;
class ProxyIconCache;

class RulesTable final : public QTableView {
    Q_OBJECT
public:
    static constexpr const char* kLayoutKey = "TarnwickDashboard.Rules.TableView";
    static constexpr int kRowHeight = 28;

    RulesTable(QSettings& settings, ProcessIconService* processIcons, ProxyIconCache* groupIcons,
               QWidget* parent = nullptr);

    RulesTableModel& tableModel() { return *model_; }
    ColumnHeader& columnHeader() { return *header_; }
    GroupIcons& groupIcons() { return *groupIcons_; }

private:
    GroupIcons* groupIcons_;
    RulesTableModel* model_;
    ColumnHeader* header_;
};

} // namespace tarnwick::dashboard
