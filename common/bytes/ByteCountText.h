#pragma once
// Every byte count and speed the two apps show as text, each rule named for where it is shown.
// All write a point as the decimal mark whatever the locale, rounded as printf's "%.Nf" does.

#include <QString>

#include <cstdint>
#include <optional>

namespace tarnwick::bytes {

// printf's "%.Nf" in the C locale.
QString fixedText(double value, int decimals);

enum class ByteCountStyle { memory, file };

// The dashboard's figures. Memory sizes count in units of 1,024 bytes, file and transfer sizes in
// units of 1,000: "0 KB" for 0 (and below); "1 byte"; "512 bytes"; "12 KB"; "1.5 MB"; "2.25 GB";
// "1.01 TB".
QString byteCountText(std::int64_t bytes, ByteCountStyle style);

// The dashboard's connections table, units of 1,024: "0 B", "512 B" and "-5 B" below 1 KiB,
// "%.1f KB", "%.1f MB", else "%.2f GB" ("5120.00 GB"). Its speeds are these followed by "/s".
QString connectionBytesText(std::int64_t bytes);

// The dashboard's overview, units of 1,024. Speeds: "%.1f KB/s" below 1024 KiB/s, "%.2f MB/s"
// below 100 MiB/s, else "%.1f MB/s". Totals: "0 KB" for 0; "%.1f" of the largest unit up to PB
// that leaves at least 1 ("512.0 B", "1.5 KB", "8192.0 PB"). Its memory is memoryText.
QString overviewSpeedText(std::int64_t bytesPerSecond);
QString overviewTotalText(std::int64_t bytes);

// A subscription's quota figures: "0 B", "1.50 KB", "10.0 MB", "100 GB"; units of 1,024.
QString quotaText(std::int64_t bytes);

// The tray's traffic card and resource line. Speeds are KiB per second.
// "1023 KB/s"; above that MiB/s with "%.2f" below 10, "%.1f" below 100, else "%.0f".
QString cardSpeedText(std::int64_t kibPerSecond);
// "%.1f KB" below 1024 KiB, "%.1f MB" below 1024 MiB, else "%.1f GB".
QString cardTotalText(std::int64_t bytes);
// "0 MB" without a reading; "%.0f MB" below 1024 MiB, else "%.1f GB".
QString memoryText(std::optional<std::int64_t> bytes);

// The status item's compact speed: "512KB/s", "1.5MB/s", "120MB/s", "1.2GB/s".
QString statusSpeedText(std::int64_t kibPerSecond);

// The tray slot's speed lines, KiB per second, in at most four characters: "0K" … "999K",
// "1.0M" … "9.9M", "10M" … "999M", "1.0G" … (below 0: "0K").
inline constexpr int kCompactSpeedChars = 4;
QString compactSpeedText(std::int64_t kibPerSecond);

// The update window's download: both counts in the file style of byteCountText, joined by " / "
// ("42 MB / 105 MB").
QString updateProgressText(std::int64_t downloaded, std::int64_t total);

} // namespace tarnwick::bytes
