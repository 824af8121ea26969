#include "dashboard/shell/tables/ColumnHeader.h"

#include "dashboard/shell/cells/TableCellDelegate.h"

#include <QAction>
#include <QEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionHeaderV2>
#include <QTableView>
#include <QToolTip>

#include <algorithm>
#include <limits>

namespace tarnwick::dashboard {

namespace {

// The width of a cell that shows each of `texts` whole.
int cellWidthFor(const QStringList& texts) {
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, TableCellDelegate::wholeWidth(text));
    return widest;
}

} // namespace

ColumnHeader::ColumnHeader(QTableView& table, QList<ColumnSpec> columns, QSettings* settings,
                           QString layoutKey)
    : QHeaderView(Qt::Horizontal, &table)
    , table_(table)
    , columns_(std::move(columns))
    , settings_(settings)
    , layoutKey_(std::move(layoutKey)) {
    // Widths are given in points, as the cells' font is: pixels at the screen's density.
    perPoint_ = std::max<qreal>(1.0, logicalDpiX() / 72.0);
    const qreal perPoint = perPoint_;
    for (ColumnSpec& c : columns_) {
        c.minimumWidth = qRound(c.minimumWidth * perPoint);
        c.maximumWidth = qRound(c.maximumWidth * perPoint);
        c.width = qRound(c.width * perPoint);
        if (!c.usualValues.isEmpty()) {
            c.minimumWidth = std::max(c.minimumWidth, cellWidthFor(c.usualValues));
            if (c.maximumWidth > 0)
                c.maximumWidth = std::max(c.maximumWidth, c.minimumWidth);
        }
    }
    setSectionsClickable(true);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
    setStretchLastSection(false);
    setDefaultSectionSize(qRound(100 * perPoint));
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
    connect(this, &QHeaderView::sectionResized, this, &ColumnHeader::onSectionResized);
    viewport_ = table_.viewport();
    table_.viewport()->installEventFilter(this);
    connect(this, &QHeaderView::sectionMoved, this, [this] { saveLayout(); });
    connect(this, &QHeaderView::sortIndicatorChanged, this, [this] { saveLayout(); });
}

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
            if (!restoreState(saved) || count() != columns_.size()) {
                restoreState(defaults);
            } else {
                // The widths the user set are in the layout; which ones they are is kept beside it.
                for (const QString& entry : settings_->value(userSizedKey()).toStringList()) {
                    bool isNumber = false;
                    const int section = entry.trimmed().toInt(&isNumber);
                    if (isNumber && section >= 0 && section < count())
                        userSized_.insert(section);
                }
            }
        }
    }
    for (int section = 0; section < count(); ++section) {
        // A layout kept by an older build may hold a hidden column that still took its width:
        // hidden again, it takes none.
        if (isSectionHidden(section)) {
            showSection(section);
            hideSection(section);
        }
        clampWidth(section, sectionSize(section));
    }
    restoring_ = false;
    syncMenu();
    fitToViewport();
}

void ColumnHeader::toggleColumn(int section) {
    if (section < 0 || section >= count())
        return;
    setSectionHidden(section, !isSectionHidden(section));
    syncMenu();
    fitToViewport();
    updateGeometry();
    table_.updateGeometry();
    saveLayout();
}

bool ColumnHeader::allColumnsHidden() const {
    return hiddenSectionCount() >= count();
}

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

QString ColumnHeader::shownTitle(int section) const {
    if (!model() || section < 0 || section >= count())
        return {};
    QStyleOptionHeaderV2 option;
    initStyleOption(&option);
    initStyleOptionForIndex(&option, section);
    return option.text;
}

void ColumnHeader::initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // Qt's style clips a title wider than its column at both edges, leaving a middle piece.
    QStyleOptionHeader sized = *option;
    sized.rect = QRect(0, 0, sectionSize(logicalIndex), height());
    const QRect room = style()->subElementRect(QStyle::SE_HeaderLabel, &sized, this);
    option->text = option->fontMetrics.elidedText(option->text, Qt::ElideRight, room.width());
}

bool ColumnHeader::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        // A column's edge dragged, or double-clicked to fit its contents.
        const QScopedValueRollback<bool> byMouse(handlingMouse_, true);
        return QHeaderView::viewportEvent(event);
    }
    default:
        break;
    }
    if (event->type() == QEvent::ToolTip && model()) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int section = logicalIndexAt(help->pos());
        const QString whole = model()->headerData(section, orientation(), Qt::DisplayRole).toString();
        if (section >= 0 && shownTitle(section) != whole) {
            QToolTip::showText(help->globalPos(), whole, viewport());
            return true;
        }
        if (!model()->headerData(section, orientation(), Qt::ToolTipRole).isValid()) {
            QToolTip::hideText();
            return true;
        }
    }
    return QHeaderView::viewportEvent(event);
}

bool ColumnHeader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport_ && event->type() == QEvent::Resize)
        fitToViewport();
    return QHeaderView::eventFilter(watched, event);
}

void ColumnHeader::onSectionResized(int section, int oldSize, int size) {
    if (fitting_)
        return;
    clampWidth(section, size);
    // Resized by the user, a column keeps its width from now on, wider or narrower: later fitting
    // leaves it out. Either way the others make room or take up the rest.
    if (!restoring_ && !clamping_ && oldSize > 0 && size > 0 && !isSectionHidden(section)) {
        if (handlingMouse_)
            userSized_.insert(section);
        fitToViewport(section);
    }
}

int ColumnHeader::minimumOf(int section) const {
    return section < columns_.size() ? std::max(columns_[section].minimumWidth, minimumSectionSize())
                                     : minimumSectionSize();
}

int ColumnHeader::maximumOf(int section) const {
    const int maximum = section < columns_.size() ? columns_[section].maximumWidth : 0;
    return maximum > 0 ? maximum : std::numeric_limits<int>::max();
}

int ColumnHeader::startingWidthOf(int section) const {
    const int given = columns_.value(section).width;
    return std::clamp(given, minimumOf(section), std::max(maximumOf(section), minimumOf(section)));
}

int ColumnHeader::floorOf(int section) const {
    return isValueColumn(section) ? minimumOf(section) : startingWidthOf(section);
}

void ColumnHeader::fitToViewport(int fixed) {
    // Before the table is laid out its viewport has no real width: fitting then would squeeze
    // every column to its minimum and lose the widths it was given.
    if (fitting_ || restoring_ || !table_.isVisible())
        return;
    const int available = table_.viewport()->width();
    QList<int> sections;
    int used = 0;
    for (int section = 0; section < count(); ++section) {
        if (isSectionHidden(section))
            continue;
        used += sectionSize(section);
        if (section != fixed && !userSized_.contains(section))
            sections.append(section);
    }
    if (sections.isEmpty())
        return;
    QList<int> sizes;
    QList<int> lower;
    QList<int> upper;
    QList<int> unbounded;
    QList<qsizetype> textColumns;
    QList<qsizetype> valueColumns;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const int section = sections[i];
        sizes.append(sectionSize(section));
        lower.append(floorOf(section));
        upper.append(std::max(maximumOf(section), lower[i]));
        unbounded.append(std::numeric_limits<int>::max());
        (isValueColumn(section) ? valueColumns : textColumns).append(i);
        // Narrower than its floor, and not by the user's hand (a layout kept by an older build):
        // back to it, whatever the scroll.
        if (sizes[i] < lower[i]) {
            used += lower[i] - sizes[i];
            sizes[i] = lower[i];
        }
    }
    int remaining = available - used;
    if (remaining < 0) {
        // Narrower: the values give way first, down to their widest usual value; then the text
        // columns, down to the width they start with. What is still missing scrolls sideways: a
        // name cut short is not read at all, a scroll shows it.
        remaining = share(lower, upper, sizes, valueColumns, remaining);
        share(lower, upper, sizes, textColumns, remaining);
    } else if (remaining > 0) {
        // Wider: the text columns take the room first, up to their maximums; then the values;
        // room no bound takes goes to the text columns.
        remaining = share(lower, upper, sizes, textColumns, remaining);
        remaining = share(lower, upper, sizes, valueColumns, remaining);
        if (remaining > 0)
            share(lower, unbounded, sizes, textColumns.isEmpty() ? valueColumns : textColumns, remaining);
    }
    fitting_ = true;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        if (sizes[i] != sectionSize(sections[i]))
            resizeSection(sections[i], sizes[i]);
    }
    fitting_ = false;
    saveLayout();
}

int ColumnHeader::share(const QList<int>& lower, const QList<int>& upper, QList<int>& sizes,
                        const QList<qsizetype>& members, int remaining) {
    // Shared by width, again and again while columns reach their bounds, the last pixels one
    // by one.
    while (remaining != 0) {
        const bool growing = remaining > 0;
        QList<qsizetype> movable;
        qint64 total = 0;
        for (qsizetype i : members) {
            const bool canMove = growing ? sizes[i] < upper[i] : sizes[i] > lower[i];
            if (canMove) {
                movable.append(i);
                total += std::max(sizes[i], 1);
            }
        }
        if (movable.isEmpty())
            break;
        int moved = 0;
        for (qsizetype i : std::as_const(movable)) {
            const qint64 part = qint64(remaining) * std::max(sizes[i], 1) / std::max<qint64>(total, 1);
            const int wanted = sizes[i] + static_cast<int>(part);
            const int limited = std::clamp(wanted, lower[i], upper[i]);
            moved += limited - sizes[i];
            sizes[i] = limited;
        }
        remaining -= moved;
        if (moved == 0) {
            // Shares below a pixel: one pixel each until none is left.
            for (qsizetype i : std::as_const(movable)) {
                if (remaining == 0)
                    break;
                const int step = growing ? 1 : -1;
                const int next = sizes[i] + step;
                if (next < lower[i] || next > upper[i])
                    continue;
                sizes[i] = next;
                remaining -= step;
            }
        }
    }
    return remaining;
}

bool ColumnHeader::isValueColumn(int section) const {
    return section < columns_.size() && !columns_[section].usualValues.isEmpty();
}

void ColumnHeader::clampWidth(int section, int size) {
    // Size 0 is a column being hidden: growing it back would leave a blank band where it was.
    if (clamping_ || section < 0 || section >= columns_.size() || size == 0)
        return;
    const ColumnSpec& column = columns_[section];
    int bounded = std::max(size, column.minimumWidth);
    if (column.maximumWidth > 0)
        bounded = std::min(bounded, column.maximumWidth);
    if (bounded != size && !isSectionHidden(section)) {
        clamping_ = true;
        resizeSection(section, bounded);
        clamping_ = false;
    }
    saveLayout();
}

QString ColumnHeader::userSizedKey() const {
    return layoutKey_ + QStringLiteral(".UserSizedColumns");
}

void ColumnHeader::saveLayout() {
    if (restoring_ || !settings_ || layoutKey_.isEmpty())
        return;
    settings_->setValue(layoutKey_, saveState());
    QList<int> sections = userSized_.values();
    std::sort(sections.begin(), sections.end());
    QStringList sized;
    for (const int section : std::as_const(sections))
        sized.append(QString::number(section));
    if (sized.isEmpty())
        settings_->remove(userSizedKey());
    else
        settings_->setValue(userSizedKey(), sized);
}

void ColumnHeader::syncMenu() {
    if (!menu_)
        return;
    for (QAction* action : menu_->actions())
        action->setChecked(!isSectionHidden(action->data().toInt()));
}

} // namespace tarnwick::dashboard

#include "moc_ColumnHeader.cpp"
