/*
 * Keeps a table's column widths within per-column bounds, lets the user hide columns from a menu,
 * and stores the resulting layout in the settings. The constructor wires the header to the table;
 * restoreLayout then applies default widths and any kept layout, and needs the model's sections to
 * exist by then. Later resizes, moves, sort changes and toggles all end in saveLayout. Two flags
 * break the loops between these steps: restoring_ stops saves during a restore, and clamping_
 * stops a correction from correcting itself.
 */
#include "dashboard/screens/tables/ColumnHeader.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStyle>
#include <QTableView>

namespace tarnwick::dashboard {

// An empty layoutKey means a fixed table: no column menu is built and nothing is stored. A null
// settings object keeps the menu but stores nothing.
ColumnHeader::ColumnHeader(QTableView& table, QList<ColumnSpec> columns, QSettings* settings,
                           QString layoutKey)
    : QHeaderView(Qt::Horizontal, &table)
    , table_(table)
    , columns_(std::move(columns))
    , settings_(settings)
    , layoutKey_(std::move(layoutKey)) {
    // Widths are given in points, as the cells' font is: pixels at the screen's density.
    perPoint_ = std::max<qreal>(1.0, logicalDpiX() / 72.0);
    // At 96 dpi the factor is 96 / 72 = 1.33, so a width of 60 points becomes 80 pixels. From here
    // on the specs hold pixels, and a maximum of 0 stays 0.
    const qreal perPoint = perPoint_;
    for (ColumnSpec& c : columns_) {
        c.minimumWidth = qRound(c.minimumWidth * perPoint);
        c.maximumWidth = qRound(c.maximumWidth * perPoint);
        c.width = qRound(c.width * perPoint);
    }
    setSectionsClickable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    setDefaultSectionSize(qRound(100 * perPoint));
    // Qt has a single minimum for all sections, so it gets the smallest of the columns' minimums,
    // at least 20 pixels. The stricter bound of a wider column is enforced by clampWidth.
    int smallest = 0;
    for (const ColumnSpec& c : columns_)
        smallest = smallest == 0 ? c.minimumWidth : std::min(smallest, c.minimumWidth);
    setMinimumSectionSize(std::max(smallest, 20));
    table_.setHorizontalHeader(this);

    if (!layoutKey_.isEmpty()) {
        menu_ = new QMenu(this);
        menu_->setObjectName(QStringLiteral("columnMenu"));
        for (int section = 0; section < columns_.size(); ++section) {
            QAction* action = menu_->addAction(columns_[section].menuTitle);
            action->setCheckable(true);
            action->setData(section);
            // triggered comes from the user's choice and not from setChecked, so syncMenu can set
            // the check marks without toggling columns again.
            connect(action, &QAction::triggered, this, [this, section] { toggleColumn(section); });
        }
        setContextMenuPolicy(Qt::CustomContextMenu);
        connect(this, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& at) { menu_->popup(mapToGlobal(at)); });
        // With every column hidden the rows area offers the menu too.
        table_.viewport()->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(table_.viewport(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            if (allColumnsHidden())
                menu_->popup(table_.viewport()->mapToGlobal(at));
        });
    }
    connect(this, &QHeaderView::sectionResized, this,
            [this](int section, int, int size) { clampWidth(section, size); });
    connect(this, &QHeaderView::sectionMoved, this, [this] { saveLayout(); });
    connect(this, &QHeaderView::sortIndicatorChanged, this, [this] { saveLayout(); });
}

// Before the model is set count() is 0 and no default width would be applied.
void ColumnHeader::restoreLayout() {
    restoring_ = true;
    for (int section = 0; section < columns_.size() && section < count(); ++section) {
        if (columns_[section].width > 0)
            resizeSection(section, columns_[section].width);
    }
    if (settings_ && !layoutKey_.isEmpty()) {
        // A kept layout of another column count (an older build's) would leave the header with
        // sections the model does not have: the defaults stay then.
        const QByteArray saved = settings_->value(layoutKey_).toByteArray();
        if (!saved.isEmpty()) {
            const QByteArray defaults = saveState();
            if (!restoreState(saved) || count() != columns_.size())
                restoreState(defaults);
        }
    }
    // Kept widths may lie outside the present bounds, for instance after a change of screen
    // density, so they are clamped once more. This must happen while restoring_ is set, or each
    // step would write the settings.
    for (int section = 0; section < count(); ++section)
        clampWidth(section, sectionSize(section));
    restoring_ = false;
    syncMenu();
}

void ColumnHeader::toggleColumn(int section) {
    if (section < 0 || section >= count())
        return;
    setSectionHidden(section, !isSectionHidden(section));
    syncMenu();
    updateGeometry();
    table_.updateGeometry();
    saveLayout();
}

bool ColumnHeader::allColumnsHidden() const {
    return hiddenSectionCount() >= count();
}

// The height of one line of text with the style's margin above and below: a font height of 16 and
// a margin of 4 give 16 + 8 + 2 = 26. Both size hints use it as a floor, so the header keeps its
// height when no section is visible.
int ColumnHeader::emptyHeight() const {
    QStyleOptionHeader option;
    option.initFrom(this);
    const int margin = style()->pixelMetric(QStyle::PM_HeaderMargin, &option, this);
    return fontMetrics().height() + 2 * margin + 2;
}

QSize ColumnHeader::sizeHint() const {
    QSize size = QHeaderView::sizeHint();
    size.setHeight(std::max(size.height(), emptyHeight()));
    return size;
}

QSize ColumnHeader::minimumSizeHint() const {
    QSize size = QHeaderView::minimumSizeHint();
    size.setHeight(std::max(size.height(), emptyHeight()));
    return size;
}

void ColumnHeader::clampWidth(int section, int size) {
    if (clamping_ || section < 0 || section >= columns_.size())
        return;
    const ColumnSpec& column = columns_[section];
    int bounded = std::max(size, column.minimumWidth);
    if (column.maximumWidth > 0)
        bounded = std::min(bounded, column.maximumWidth);
    // A hidden section has size 0, below its minimum, and must not be resized for that. For a
    // visible one with bounds 80 to 200, 50 becomes 80 and 260 becomes 200. resizeSection emits
    // sectionResized again, and clamping_ makes that nested call return at once.
    if (bounded != size && !isSectionHidden(section)) {
        clamping_ = true;
        resizeSection(section, bounded);
        clamping_ = false;
    }
    saveLayout();
}

void ColumnHeader::saveLayout() {
    if (restoring_ || !settings_ || layoutKey_.isEmpty())
        return;
    settings_->setValue(layoutKey_, saveState());
}

void ColumnHeader::syncMenu() {
    if (!menu_)
        return;
    for (QAction* action : menu_->actions())
        action->setChecked(!isSectionHidden(action->data().toInt()));
}

} // namespace tarnwick::dashboard
