#pragma once
// The logs table: time, level (in the level's colour) and message, newest first; no sorting, no
// column menu, no kept layout. When the view was scrolled down to within 50 pixels of the bottom
// of a list taller than the view before an update, it is pinned to the last row after it;
// elsewhere the scroll position stays (at the top, the newest entries arrive in view).

#include "dashboard/screens/logs/LogsTableModel.h"

#include <QTableView>

namespace tarnwick::dashboard {

class ColumnHeader;

class LogsTable final : public QTableView {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 28;
    static constexpr int kNearBottom = 50;

    explicit LogsTable(LogStorage& storage, QWidget* parent = nullptr);

    LogsTableModel& tableModel() { return *model_; }
    bool isScrolledNearBottom() const;
    // The selected message's text, as the copy shortcut puts it on the clipboard.
    QString selectedMessage() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    LogsTableModel* model_;
    bool pinToBottom_ = false;
};

} // namespace tarnwick::dashboard
