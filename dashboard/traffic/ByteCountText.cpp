#include "dashboard/traffic/ByteCountText.h"

namespace tarnwick::dashboard::traffic {

QString byteCountText(std::int64_t bytes) {
    if (bytes <= 0)
        return QStringLiteral("0 KB");
    if (bytes < 1024)
        return QString::number(bytes) + (bytes == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    // printf's rounding in the C locale, whatever the user's locale says about decimal marks.
    double value = static_cast<double>(bytes) / 1024.0;
    if (value < 1024.0)
        return QString::asprintf("%.0f KB", value);
    value /= 1024.0;
    if (value < 1024.0)
        return QString::asprintf("%.1f MB", value);
    value /= 1024.0;
    if (value < 1024.0)
        return QString::asprintf("%.2f GB", value);
    return QString::asprintf("%.2f TB", value / 1024.0);
}

} // namespace tarnwick::dashboard::traffic
