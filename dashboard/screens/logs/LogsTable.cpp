#include "dashboard/screens/logs/LogsTable.h"

#include "dashboard/shell/tables/ColumnHeader.h"
#include "dashboard/shell/tables/TableLook.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

namespace tarnwick::dashboard {

LogsTable::LogsTable(LogStorage& storage, QWidget* parent)
    : QTableView(parent)
    , model_(new LogsTableModel(storage, this)) {
    setObjectName(QStringLiteral("logsTable"));
    const QList<ColumnSpec> columns = {
        {title(LogColumn::date), 60, 140, 135},
        {title(LogColumn::level), 40, 65, 65},
        {title(LogColumn::log), 120, 0, 0},
    };
    auto* header = new ColumnHeader(*this, columns, nullptr, QString());
    header->setSectionsClickable(false);
    setModel(model_);
    header->restoreLayout();
    header->setStretchLastSection(true);
    applyTableLook(*this, kRowHeight, QAbstractItemView::SelectItems);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Pinned only when the user had a list to scroll and went to its end: a list that still fits
    // keeps its top, the newest entries, in view once it grows past the screen, also while it is
    // within a few rows of fitting (where its top is "near" its end too).
    connect(model_, &LogsTableModel::rowsAboutToChange, this, [this] {
        const QScrollBar* bar = verticalScrollBar();
        pinToBottom_ = bar->maximum() > 0 && bar->value() > 0 && isScrolledNearBottom();
    });
    connect(model_, &LogsTableModel::rowsChanged, this, [this] {
        if (pinToBottom_ && model_->rowCount() > 0)
            scrollToBottom();
    });
}

bool LogsTable::isScrolledNearBottom() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() >= bar->maximum() - kNearBottom;
}

QString LogsTable::selectedMessage() const {
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() >= model_->shownLogs().size())
        return {};
    return model_->shownLogs()[current.row()].log.message;
}

void LogsTable::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
        QGuiApplication::clipboard()->setText(selectedMessage());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace tarnwick::dashboard

#include "moc_LogsTable.cpp"
