#include "dashboard/traffic/view/TrafficStatisticsTable.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>

namespace tarnwick::dashboard::traffic {

TrafficStatisticsTable::TrafficStatisticsTable(TrafficIconSource& icons, QSettings& settings, QWidget* parent)
    : QTableView(parent)
    , model_(icons)
    , settings_(settings) {
    setModel(&model_);
    setAlternatingRowColors(true);
    setShowGrid(false);
    // Cells are selected one by one, so a figure can be copied.
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextElideMode(Qt::ElideRight);
    setIconSize(QSize(16, 16));
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(28);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(true);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(100);
    header->setDefaultSectionSize(150);
    header->resizeSection(static_cast<int>(TrafficTableColumn::name), 180);
    header->setContextMenuPolicy(Qt::CustomContextMenu);

    headerMenu_ = new QMenu(this);
    for (int section = 0; section < kTrafficTableColumnCount; ++section) {
        QAction* action = headerMenu_->addAction(model_.headerData(section, Qt::Horizontal).toString());
        action->setCheckable(true);
        action->setData(section);
        connect(action, &QAction::triggered, this, [this, section] { toggleColumn(section); });
    }
    connect(header, &QWidget::customContextMenuRequested, this,
            [this, header](const QPoint& at) { headerMenu_->popup(header->mapToGlobal(at)); });

    // Largest first on the first click of a column, reversed on the next.
    setSortingEnabled(true);
    header->setSortIndicator(static_cast<int>(TrafficTableColumn::today), Qt::DescendingOrder);
    lastSortSection_ = static_cast<int>(TrafficTableColumn::today);
    connect(header, &QHeaderView::sortIndicatorChanged, this,
            [this, header](int section, Qt::SortOrder order) {
                if (restoring_)
                    return;
                if (section != lastSortSection_ && order != Qt::DescendingOrder) {
                    lastSortSection_ = section;
                    header->setSortIndicator(section, Qt::DescendingOrder);
                    return;
                }
                lastSortSection_ = section;
                saveLayout();
            });

    // A layout saved earlier goes over these defaults.
    const QByteArray saved = settings_.value(QLatin1String(kLayoutKey)).toByteArray();
    if (!saved.isEmpty()) {
        restoring_ = true;
        header->restoreState(saved);
        restoring_ = false;
        lastSortSection_ = header->sortIndicatorSection();
        model_.sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
    }
    for (QAction* action : headerMenu_->actions())
        action->setChecked(!header->isSectionHidden(action->data().toInt()));

    connect(header, &QHeaderView::sectionResized, this, [this] { saveLayout(); });
    connect(header, &QHeaderView::sectionMoved, this, [this] { saveLayout(); });
}

void TrafficStatisticsTable::update(const QList<TrafficItem>& items, const QString& filter,
                                    TrafficCategory category) {
    model_.update(items, filter, category);
}

void TrafficStatisticsTable::toggleColumn(int section) {
    if (section < 0 || section >= kTrafficTableColumnCount)
        return;
    QHeaderView* header = horizontalHeader();
    const bool hide = !header->isSectionHidden(section);
    header->setSectionHidden(section, hide);
    for (QAction* action : headerMenu_->actions()) {
        if (action->data().toInt() == section)
            action->setChecked(!hide);
    }
    saveLayout();
}

QString TrafficStatisticsTable::currentCellText() const {
    const QVariant exact = currentIndex().data(Qt::EditRole);
    return exact.isValid() ? exact.toString() : currentIndex().data(Qt::DisplayRole).toString();
}

void TrafficStatisticsTable::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
        QGuiApplication::clipboard()->setText(currentCellText());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TrafficStatisticsTable::saveLayout() {
    if (restoring_)
        return;
    settings_.setValue(QLatin1String(kLayoutKey), horizontalHeader()->saveState());
}

} // namespace tarnwick::dashboard::traffic
