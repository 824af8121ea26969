#pragma once
// Time texts in the core's formats: RFC 3339 with nanoseconds and local offset, log stamps, HTTP dates.

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick::fakecore {

using WallTime = std::chrono::system_clock::time_point;

// The zero time.Time as the core renders it: "never".
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

// "2025-02-21T13:07:01.5203+08:00": fraction without trailing zeros (none when whole), "Z" for UTC.
std::string rfc3339Nano(WallTime when);
// The present moment in that form (a provider's update time, a delay's time).
std::string nowRfc3339Nano();
// "2025-02-21T13:06:54.123456789+08:00": always nine fraction digits (the log line stamp).
std::string logTimestamp(WallTime when);
// "13:06:54" in local time.
std::string clockTime(WallTime when);
// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(WallTime when);

} // namespace tarnwick::fakecore
