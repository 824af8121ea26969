/*
 * Combines traffic rows read per time window into one item per name, and supplies the text and sum
 * helpers around them. TrafficItemMerge is fed window by window through add(), which finds a
 * name's item by its list position kept in a hash; take() then sorts the list and gives it away.
 * Sums go through saturatingAdd, so the sort compares clamped totals.
 */
#include "dashboard/traffic/TrafficStatsRecords.h"

#include <algorithm>
#include <limits>

namespace tarnwick::dashboard::traffic {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // Only operands of the same sign can overflow, so the sign of b alone tells which limit was
    // passed.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

QString rawValue(TrafficCategory category) {
    return QString::fromLatin1(trafficdb::rawText(category));
}

QString titleKey(TrafficCategory category) {
    return QStringLiteral("traffic.category.") + rawValue(category);
}

QString TrafficItem::id() const {
    return rawValue(category) + QLatin1Char(':') + name;
}

std::int64_t TrafficItem::totalIn(TimeWindow w) const {
    const auto entry = window(w);
    return entry ? saturatingAdd(entry->upload, entry->download) : 0;
}

void TrafficItemMerge::add(TimeWindow window, std::vector<WindowRow>& rows) {
    const auto expected = static_cast<qsizetype>(rows.size());
    if (items_.capacity() < expected) {
        items_.reserve(expected);
        indexOf_.reserve(expected);
    }
    for (WindowRow& row : rows) {
        auto found = indexOf_.constFind(row.name);
        qsizetype at = 0;
        if (found == indexOf_.constEnd()) {
            at = items_.size();
            // The hash must copy the name before it is moved into the item; the caller's row loses
            // it.
            indexOf_.insert(row.name, at);
            TrafficItem item;
            item.name = std::move(row.name);
            item.category = category_;
            items_.append(std::move(item));
        } else {
            at = *found;
        }
        items_[at].setWindow(window, WindowTraffic{row.upload, row.download});
    }
}

QList<TrafficItem> TrafficItemMerge::take() {
    std::stable_sort(items_.begin(), items_.end(), [](const TrafficItem& a, const TrafficItem& b) {
        return a.totalIn(TimeWindow::today) > b.totalIn(TimeWindow::today);
    });
    // The stored positions refer to the list being given away.
    indexOf_.clear();
    return std::move(items_);
}

} // namespace tarnwick::dashboard::traffic
