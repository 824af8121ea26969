/*
 * Holds the filtered, sorted rows of the traffic table and turns each cell into text, icon and
 * colour. Every column is tied to a title key and, apart from the name, to a time window through
 * which its figures are read. update() replaces the rows and category inside a model reset, while
 * sort() only reorders what is already there; both end in sortDisplayed(), which uses the
 * remembered column and order. That is why a refresh keeps the user's sorting. data() computes its
 * answers from the stored items on each call, so nothing formatted has to be kept in step.
 */
#include "dashboard/traffic/view/TrafficTableModel.h"

#include "common/names/ShownName.h"
#include "common/palette/SystemColor.h"

#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>

namespace tarnwick::dashboard::traffic {

namespace {

constexpr std::int64_t kStrongAbove = 104857600; // 100 MiB
constexpr std::int64_t kPrimaryAbove = 10485760; // 10 MiB

// An unchecked cast: callers test the section against kTrafficTableColumnCount first, or pass
// sortColumn_, which changes only after that test in sort().
TrafficTableColumn columnAt(int section) {
    return static_cast<TrafficTableColumn>(section);
}

QColor toneColour(TrafficTone tone) {
    // Read from the palette on each call, so a changed palette shows the next time a view asks for
    // the colour.
    const QColor text = QGuiApplication::palette().color(QPalette::Text);
    QColor c = text;
    switch (tone) {
    case TrafficTone::strong:
        return palette::accentColor();
    case TrafficTone::primary:
        return text;
    case TrafficTone::secondary:
        c.setAlphaF(0.6f);
        return c;
    case TrafficTone::faint:
        c.setAlphaF(0.3f);
        return c;
    }
    // Reached only by a value outside the enum; each tone returns above.
    return text;
}

} // namespace

// These strings are parts of other keys: columnIdentifier() prefixes them, and titleKey() builds
// the minute and hour keys from them. Changing one changes those keys too.
QString rawValue(TrafficTableColumn column) {
    switch (column) {
    case TrafficTableColumn::name:
        return QStringLiteral("Name");
    case TrafficTableColumn::today:
        return QStringLiteral("Today");
    case TrafficTableColumn::minutes5:
        return QStringLiteral("5min");
    case TrafficTableColumn::minutes15:
        return QStringLiteral("15min");
    case TrafficTableColumn::minutes30:
        return QStringLiteral("30min");
    case TrafficTableColumn::hours6:
        return QStringLiteral("6h");
    case TrafficTableColumn::hours12:
        return QStringLiteral("12h");
    case TrafficTableColumn::hours24:
        return QStringLiteral("24h");
    case TrafficTableColumn::month:
        return QStringLiteral("Month");
    case TrafficTableColumn::lastMonth:
        return QStringLiteral("LastMonth");
    }
    return QStringLiteral("Name");
}

QString columnIdentifier(TrafficTableColumn column) {
    return QStringLiteral("Traffic.") + rawValue(column);
}

QString titleKey(TrafficTableColumn column) {
    switch (column) {
    case TrafficTableColumn::name:
        return QStringLiteral("traffic.table.name");
    // The month and today keys are spelled out because their raw values differ from the key
    // endings: "Month" against "thisMonth", "Today" against "today".
    case TrafficTableColumn::month:
        return QStringLiteral("traffic.window.thisMonth");
    case TrafficTableColumn::lastMonth:
        return QStringLiteral("traffic.window.lastMonth");
    case TrafficTableColumn::today:
        return QStringLiteral("traffic.window.today");
    // The minute and hour columns use their raw value as it is, so minutes5 gives
    // "traffic.window.5min" and hours24 gives "traffic.window.24h".
    default:
        return QStringLiteral("traffic.window.") + rawValue(column);
    }
}

// Only the name column, or a value outside the enum, yields no window. sortDisplayed() and data()
// deal with the name column first and then dereference the result unchecked, so a new column needs
// its case here.
std::optional<TimeWindow> windowOf(TrafficTableColumn column) {
    switch (column) {
    case TrafficTableColumn::name:
        return std::nullopt;
    case TrafficTableColumn::today:
        return TimeWindow::today;
    case TrafficTableColumn::minutes5:
        return TimeWindow::minutes5;
    case TrafficTableColumn::minutes15:
        return TimeWindow::minutes15;
    case TrafficTableColumn::minutes30:
        return TimeWindow::minutes30;
    case TrafficTableColumn::hours6:
        return TimeWindow::hours6;
    case TrafficTableColumn::hours12:
        return TimeWindow::hours12;
    case TrafficTableColumn::hours24:
        return TimeWindow::hours24;
    case TrafficTableColumn::month:
        return TimeWindow::thisMonth;
    case TrafficTableColumn::lastMonth:
        return TimeWindow::lastMonth;
    }
    return std::nullopt;
}

// The limits are exclusive: 104857600 bytes is still primary and 104857601 is strong, 10485760 is
// secondary and 10485761 primary. A single byte is enough for secondary; zero is faint.
TrafficTone toneFor(std::int64_t total) {
    if (total > kStrongAbove)
        return TrafficTone::strong;
    if (total > kPrimaryAbove)
        return TrafficTone::primary;
    if (total > 0)
        return TrafficTone::secondary;
    return TrafficTone::faint;
}

TrafficTableModel::TrafficTableModel(TrafficIconSource& icons, QObject* parent)
    : QAbstractTableModel(parent)
    , icons_(icons) {}

QString TrafficTableModel::displayName(const QString& name) {
    // An exact, case-sensitive match, so "direct" stays as it is.
    if (name == QLatin1String("DIRECT"))
        return i18n::localized(QStringLiteral("overview.traffic.direct"));
    return name;
}

QString TrafficTableModel::trafficText(const std::optional<WindowTraffic>& traffic) {
    // A window without a record reads as zero in both directions, so the cell still shows two
    // figures.
    const std::int64_t down = traffic ? traffic->download : 0;
    const std::int64_t up = traffic ? traffic->upload : 0;
    using bytes::ByteCountStyle;
    return QStringLiteral("↓") + bytes::byteCountText(down, ByteCountStyle::memory) + QStringLiteral("  ↑") +
           bytes::byteCountText(up, ByteCountStyle::memory);
}

QStringList TrafficTableModel::usualTrafficTexts() {
    constexpr std::int64_t kMB = std::int64_t(1) << 20;
    constexpr std::int64_t kGB = std::int64_t(1) << 30;
    QStringList texts;
    // The two amounts are 1073532109 bytes, about 1023.8 MiB, and about 99.98 GiB. Each is used
    // for download and upload alike, so the header gets texts with both halves long.
    for (const std::int64_t bytes : {1024 * kMB - kMB / 5, 100 * kGB - kGB / 50})
        texts.append(trafficText(WindowTraffic{bytes, bytes}));
    return texts;
}

void TrafficTableModel::update(const QList<TrafficItem>& items, const QString& filter,
                               TrafficCategory category) {
    // The rows and the category change inside one reset, because the name column's icons depend on
    // the category and must not be read against the old rows.
    beginResetModel();
    category_ = category;
    displayed_.clear();
    if (filter.isEmpty()) {
        displayed_ = items;
    } else {
        const QString needle = filter.toLower();
        for (const TrafficItem& item : items) {
            // The search ignores case and looks at the stored name, not the shown one: "dir" finds
            // the "DIRECT" row whatever its localised label is.
            if (item.name.toLower().contains(needle))
                displayed_.append(item);
        }
    }
    sortDisplayed();
    endResetModel();
}

void TrafficTableModel::sort(int column, Qt::SortOrder order) {
    // A header without a sort section passes -1. Such a call is ignored and the last sort stays in
    // force.
    if (column < 0 || column >= kTrafficTableColumnCount)
        return;
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sortColumn_ = column;
    sortOrder_ = order;
    sortDisplayed();
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TrafficTableModel::sortDisplayed() {
    const TrafficTableColumn column = columnAt(sortColumn_);
    const bool ascending = sortOrder_ == Qt::AscendingOrder;
    if (column == TrafficTableColumn::name) {
        std::stable_sort(displayed_.begin(), displayed_.end(),
                         [ascending](const TrafficItem& a, const TrafficItem& b) {
                             // Names are compared as shown, in composed form, so an "é" stored as
                             // one character and one stored as "e" plus an accent compare equal.
                             // The comparison is case-sensitive and by code unit, not by locale:
                             // "Z" comes before "a".
                             const QString x = displayName(a.name).normalized(QString::NormalizationForm_C);
                             const QString y = displayName(b.name).normalized(QString::NormalizationForm_C);
                             // Descending swaps the operands instead of negating the result. Equal
                             // names then compare false both ways, as std::stable_sort requires,
                             // and keep their order in either direction.
                             return ascending ? QString::compare(x, y) < 0 : QString::compare(y, x) < 0;
                         });
        return;
    }
    // The name column has returned above and sortColumn_ is always in range, so a window exists
    // here.
    const TimeWindow window = *windowOf(column);
    std::stable_sort(displayed_.begin(), displayed_.end(),
                     [ascending, window](const TrafficItem& a, const TrafficItem& b) {
                         return ascending ? a.totalIn(window) < b.totalIn(window)
                                          : b.totalIn(window) < a.totalIn(window);
                     });
}

int TrafficTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows, and a valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(displayed_.size());
}

int TrafficTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kTrafficTableColumnCount;
}

QVariant TrafficTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= displayed_.size() || index.column() < 0 ||
        index.column() >= kTrafficTableColumnCount)
        return {};
    const TrafficItem& item = displayed_.at(index.row());
    const TrafficTableColumn column = columnAt(index.column());
    if (column == TrafficTableColumn::name) {
        switch (role) {
        case Qt::DisplayRole:
            // A process or host name is outside input: one line, its direction kept inside.
            return names::shownName(displayName(item.name));
        case Qt::EditRole: // as it is, for the clipboard
            return displayName(item.name);
        case Qt::ToolTipRole:
            // Tooltips take rich text; a name is only ever plain text.
            return displayName(item.name).toHtmlEscaped();
        case Qt::DecorationRole:
            // The category belongs to the whole model, not to the item. Only processes get an icon
            // of their own, looked up by the stored name rather than the display name.
            switch (category_) {
            case TrafficCategory::proxy:
                return icons_.proxyIcon();
            case TrafficCategory::process:
                return icons_.iconForProcessName(item.name);
            case TrafficCategory::interface:
                return icons_.interfaceIcon();
            case TrafficCategory::hostname:
                return icons_.hostnameIcon();
            }
            return {};
        default:
            return {};
        }
    }
    const TimeWindow window = *windowOf(column);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return trafficText(item.window(window));
    // The tone and the foreground colour both come from toneFor() on the same total, so they can't
    // disagree.
    case ToneRole:
        return static_cast<int>(toneFor(item.totalIn(window)));
    case Qt::ForegroundRole:
        return toneColour(toneFor(item.totalIn(window)));
    // The edit role ends here for window cells; the empty answer is what makes the table's
    // currentCellText() use the display text.
    default:
        return {};
    }
}

QVariant TrafficTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= kTrafficTableColumnCount)
        return {};
    if (role == Qt::DisplayRole)
        return i18n::localized(titleKey(columnAt(section)));
    return {};
}

} // namespace tarnwick::dashboard::traffic

#include "moc_TrafficTableModel.cpp"
