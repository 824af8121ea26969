#pragma once
// The traffic card's and the menu's number formats. Speeds are KiB per second, totals and
// memory bytes.

#include <QString>

#include <optional>

namespace tarnwick::settings {

// "1023 KB/s"; above that MiB/s with "%.2f" below 10, "%.1f" below 100, else "%.0f".
QString formatSpeed(qint64 kibPerSecond);
// "%.1f KB" below 1024 KiB, "%.1f MB" below 1024 MiB, else "%.1f GB".
QString formatBytes(qint64 bytes);
// "0 MB" without a reading; "%.0f MB" below 1024 MiB, else "%.1f GB".
QString formatMemory(std::optional<qint64> bytes);

} // namespace tarnwick::settings
