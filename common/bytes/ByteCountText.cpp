/*
 * Turns byte counts and speeds into display text, keeping no state between calls. The formatters
 * divide by 1,024, or by 1,000 in the file style, until the figure fits a unit, and leave the
 * decimals to fixedText. Except in compactSpeedText, the unit is picked before rounding, so a
 * figure just under a limit can round up to it: 1,048,575 bytes read "1024.0 KB" in cardTotalText.
 */
#include "common/bytes/ByteCountText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

namespace tarnwick::bytes {

QString fixedText(double value, int decimals) {
    std::array<char, 64> buffer{};
    // to_chars ignores the C locale, which Qt sets from the environment: always a point.
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals);
    // A double too long for the buffer, such as 1e100, makes to_chars report an error;
    // QString::number then formats it, also without regard to the locale.
    if (error != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer.data(), end - buffer.data());
}

QString byteCountText(std::int64_t bytes, ByteCountStyle style) {
    const double unit = style == ByteCountStyle::memory ? 1024.0 : 1000.0;
    // Negative counts share the text of zero here, while connectionBytesText and quotaText print
    // them with their sign.
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    if (double(bytes) < unit)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    double value = static_cast<double>(bytes) / unit;
    if (value < unit)
        return fixedText(value, 0) + QStringLiteral(" KB");
    // Limit and divisor are the same unit: in file style 1,500,000 bytes give 1500, then 1.5 and
    // "1.5 MB"; in memory style 1,572,864 bytes do.
    value /= unit;
    if (value < unit)
        return fixedText(value, 1) + QStringLiteral(" MB");
    value /= unit;
    if (value < unit)
        return fixedText(value, 2) + QStringLiteral(" GB");
    return fixedText(value / unit, 2) + QStringLiteral(" TB");
}

QString connectionBytesText(std::int64_t bytes) {
    const double kib = double(bytes) / 1024.0;
    if (kib < 1.0)
        return QString::number(bytes) + QStringLiteral(" B");
    if (kib < 1024.0)
        return fixedText(kib, 1) + QStringLiteral(" KB");
    const double mib = kib / 1024.0;
    if (mib < 1024.0)
        return fixedText(mib, 1) + QStringLiteral(" MB");
    return fixedText(mib / 1024.0, 2) + QStringLiteral(" GB");
}

QString overviewSpeedText(std::int64_t bytesPerSecond) {
    const double kib = static_cast<double>(bytesPerSecond) / 1024.0;
    if (kib < 1024.0)
        return fixedText(kib, 1) + QStringLiteral(" KB/s");
    const double mib = kib / 1024.0;
    // Dropping a decimal at 100 keeps the number's width: "99.50 MB/s", then "100.0 MB/s".
    return fixedText(mib, mib < 100.0 ? 2 : 1) + QStringLiteral(" MB/s");
}

QString overviewTotalText(std::int64_t bytes) {
    if (bytes == 0)
        return QStringLiteral("0 KB");
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    constexpr int kLastUnit = int(std::size(kUnits)) - 1;
    double value = static_cast<double>(bytes);
    int unit = 0;
    if (bytes >= 1024) {
        value /= 1024.0;
        unit = 1;
        // The bound on unit keeps the index inside kUnits: the largest int64 comes to 8192 PB,
        // which would otherwise be divided once more.
        while (value >= 1024.0 && unit < kLastUnit) {
            value /= 1024.0;
            ++unit;
        }
    }
    return fixedText(value, 1) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString quotaText(std::int64_t bytes) {
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB"};
    constexpr int kLastUnit = int(std::size(kUnits)) - 1;
    double value = double(bytes);
    if (bytes < 1024)
        return fixedText(value, 0) + QStringLiteral(" B");
    int unit = 1;
    value /= 1024;
    while (value >= 1024 && unit < kLastUnit) {
        value /= 1024;
        ++unit;
    }
    // Gives three significant digits: 1,536 bytes read "1.50 KB", 10,485,760 read "10.0 MB" and
    // 107,374,182,400 read "100 GB".
    const int decimals = value >= 100 ? 0 : (value >= 10 ? 1 : 2);
    return fixedText(value, decimals) + QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

QString cardSpeedText(std::int64_t kibPerSecond) {
    // The input is whole KiB, so 1023 is the last value below one MiB.
    if (kibPerSecond <= 1023)
        return QString::number(kibPerSecond) + QStringLiteral(" KB/s");
    const double mib = static_cast<double>(kibPerSecond) / 1024.0;
    if (mib < 10.0)
        return fixedText(mib, 2) + QStringLiteral(" MB/s");
    if (mib < 100.0)
        return fixedText(mib, 1) + QStringLiteral(" MB/s");
    return fixedText(mib, 0) + QStringLiteral(" MB/s");
}

QString cardTotalText(std::int64_t bytes) {
    double value = static_cast<double>(bytes) / 1024.0;
    if (value < 1024.0)
        return fixedText(value, 1) + QStringLiteral(" KB");
    value /= 1024.0;
    if (value < 1024.0)
        return fixedText(value, 1) + QStringLiteral(" MB");
    return fixedText(value / 1024.0, 1) + QStringLiteral(" GB");
}

QString memoryText(std::optional<std::int64_t> bytes) {
    // A missing reading and a reading of zero give the same text.
    if (!bytes)
        return QStringLiteral("0 MB");
    const double mib = static_cast<double>(*bytes) / 1048576.0;
    if (mib < 1024.0)
        return fixedText(mib, 0) + QStringLiteral(" MB");
    return fixedText(mib / 1024.0, 1) + QStringLiteral(" GB");
}

QString statusSpeedText(std::int64_t kibPerSecond) {
    if (kibPerSecond <= 1023)
        return QString::number(kibPerSecond) + QStringLiteral("KB/s");
    const double mib = static_cast<double>(kibPerSecond) / 1024.0;
    // Limits are tested from the largest down, so 1,048,576 KiB/s, which is 1024 MiB/s, shows as
    // "1.0GB/s".
    if (mib >= 1024.0)
        return fixedText(mib / 1024.0, 1) + QStringLiteral("GB/s");
    if (mib >= 100.0)
        return fixedText(mib, 0) + QStringLiteral("MB/s");
    return fixedText(mib, 1) + QStringLiteral("MB/s");
}

QString compactSpeedText(std::int64_t kibPerSecond) {
    // Switching at 1000 instead of 1024 avoids a fifth character: 1000 KiB/s are 0.98 MiB/s and
    // show as "1.0M".
    if (kibPerSecond < 1000)
        return QString::number(std::max<std::int64_t>(kibPerSecond, 0)) + QLatin1Char('K');
    const double mib = static_cast<double>(kibPerSecond) / 1024.0;
    const auto scaled = [](double value, QChar unit) {
        // From 9.95 on, one decimal could round up to "10.0" and take five characters with the
        // unit, so 9.95 becomes "10M".
        return (value < 9.95 ? fixedText(value, 1) : fixedText(value, 0)) + unit;
    };
    // Without decimals 999.5 would round to "1000", so it moves on to the next unit and reads
    // "1.0G".
    if (mib < 999.5)
        return scaled(mib, QLatin1Char('M'));
    return scaled(mib / 1024.0, QLatin1Char('G'));
}

QString updateProgressText(std::int64_t downloaded, std::int64_t total) {
    // 42,000,000 of 105,000,000 bytes read "42.0 MB / 105.0 MB"; a total of 0 reads "0 KB".
    return byteCountText(downloaded, ByteCountStyle::file) + QStringLiteral(" / ") +
           byteCountText(total, ByteCountStyle::file);
}

} // namespace tarnwick::bytes
