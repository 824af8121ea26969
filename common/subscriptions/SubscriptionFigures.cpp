#include "common/subscriptions/SubscriptionFigures.h"

#include <array>
#include <charconv>
#include <iterator>
#include <limits>

namespace tarnwick::subscriptions {

namespace {

constexpr qint64 kSecondsPerDay = 86400;

QString formatNumber(double value, int decimals) {
    std::array<char, 64> buffer{};
    // to_chars ignores the C locale, which Qt sets from the environment: always a point.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc())
        return QStringLiteral("0");
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

} // namespace

QString formatBytes(qint64 bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB"};
    constexpr int kLastUnit = int(std::size(kUnits)) - 1;
    double value = double(bytes);
    if (bytes < 1024)
        return formatNumber(value, 0) + QStringLiteral(" B");
    int unit = 1;
    value /= 1024;
    while (value >= 1024 && unit < kLastUnit) {
        value /= 1024;
        ++unit;
    }
    const int decimals = value >= 100 ? 0 : (value >= 10 ? 1 : 2);
    return formatNumber(value, decimals) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

qint64 wholeDaysUntil(const QDateTime& from, qint64 toSecs) {
    const QDateTime a = from.toLocalTime();
    const QDateTime b = QDateTime::fromSecsSinceEpoch(toSecs).toLocalTime();
    if (!a.isValid() || !b.isValid()) {
        qint64 seconds = 0;
        if (__builtin_sub_overflow(toSecs, from.toSecsSinceEpoch(), &seconds))
            seconds = toSecs > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
        return seconds / kSecondsPerDay;
    }
    qint64 days = a.date().daysTo(b.date());
    if (days > 0 && a.addDays(days) > b)
        --days;
    else if (days < 0 && a.addDays(days) < b)
        ++days;
    return days;
}

} // namespace tarnwick::subscriptions
