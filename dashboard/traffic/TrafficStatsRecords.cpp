#include "dashboard/traffic/TrafficStatsRecords.h"

#include <limits>

namespace tarnwick::dashboard::traffic {

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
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

} // namespace tarnwick::dashboard::traffic
