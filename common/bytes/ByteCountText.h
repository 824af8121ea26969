#pragma once
// Byte counts as the dashboard shows them: whole kilobytes, one decimal for megabytes, two from
// gigabytes up, a point as the decimal mark whatever the locale. Memory sizes count in units of
// 1,024 bytes, file and transfer sizes in units of 1,000.

#include <QString>

#include <cstdint>

namespace tarnwick::bytes {

enum class ByteCountStyle { memory, file };

// "0 KB" for 0 (and below); "1 byte"; "512 bytes"; "12 KB"; "1.5 MB"; "2.25 GB"; "1.01 TB".
QString byteCountText(std::int64_t bytes, ByteCountStyle style);

} // namespace tarnwick::bytes
