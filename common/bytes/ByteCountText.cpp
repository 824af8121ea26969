#include "common/bytes/ByteCountText.h"

namespace tarnwick::bytes {

QString byteCountText(std::int64_t bytes, ByteCountStyle style) {
    const double unit = style == ByteCountStyle::memory ? 1024.0 : 1000.0;
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    if (double(bytes) < unit)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    // printf's rounding in the C locale, whatever the user's locale says about decimal marks.
    double value = static_cast<double>(bytes) / unit;
    if (value < unit)
        return QString::asprintf("%.0f KB", value);
    value /= unit;
    if (value < unit)
        return QString::asprintf("%.1f MB", value);
    value /= unit;
    if (value < unit)
        return QString::asprintf("%.2f GB", value);
    return QString::asprintf("%.2f TB", value / unit);
}

} // namespace tarnwick::bytes
