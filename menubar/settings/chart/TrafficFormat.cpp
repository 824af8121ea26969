/*
 * Turns traffic and memory figures into short texts by dividing by 1024 until the value fits a
 * unit, with a fixed number of decimals.
 */
#include "menubar/settings/chart/TrafficFormat.h"

namespace tarnwick::settings {

namespace {

// printf's rounding in the C locale, whatever the user's locale says about decimal marks.
QString fixed(double value, int decimals) {
    return QString::asprintf("%.*f", decimals, value);
}

} // namespace

// 1536 gives "1.50 MB/s", 51200 "50.0 MB/s" and 204800 "200 MB/s", so about three digits show.
// There is no larger unit than MB/s.
QString formatSpeed(qint64 kibPerSecond) {
    if (kibPerSecond <= 1023)
        return QString::number(kibPerSecond) + QStringLiteral(" KB/s");
    const double mib = static_cast<double>(kibPerSecond) / 1024.0;
    if (mib < 10.0)
        return fixed(mib, 2) + QStringLiteral(" MB/s");
    if (mib < 100.0)
        return fixed(mib, 1) + QStringLiteral(" MB/s");
    return fixed(mib, 0) + QStringLiteral(" MB/s");
}

// KB is the smallest unit: 512 bytes show as "0.5 KB".
QString formatBytes(qint64 bytes) {
    double value = static_cast<double>(bytes) / 1024.0;
    if (value < 1024.0)
        return fixed(value, 1) + QStringLiteral(" KB");
    value /= 1024.0;
    if (value < 1024.0)
        return fixed(value, 1) + QStringLiteral(" MB");
    return fixed(value / 1024.0, 1) + QStringLiteral(" GB");
}

// A missing reading and a real zero look the same.
QString formatMemory(std::optional<qint64> bytes) {
    if (!bytes)
        return QStringLiteral("0 MB");
    const double mib = static_cast<double>(*bytes) / 1048576.0;
    if (mib < 1024.0)
        return fixed(mib, 0) + QStringLiteral(" MB");
    return fixed(mib / 1024.0, 1) + QStringLiteral(" GB");
}

} // namespace tarnwick::settings
