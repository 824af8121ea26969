#pragma once
// Byte counts as the statistics views show them, in units of 1024 bytes.

#include <QString>

#include <cstdint>

namespace tarnwick::dashboard::traffic {

// "0 KB" for 0 (and below); "512 bytes"; "12 KB"; "1.5 MB"; "2.25 GB"; "1.01 TB".
QString byteCountText(std::int64_t bytes);

} // namespace tarnwick::dashboard::traffic
