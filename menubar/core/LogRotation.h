#pragma once
// Keeps the core's log "mihomo.log" small: above 5 MiB its content moves to "mihomo.log.old".

#include <QString>

namespace tarnwick::core {

inline constexpr qint64 kLogRotationThreshold = 5 * 1024 * 1024;
inline constexpr const char* kCoreLogFileName = "mihomo.log";
inline constexpr const char* kOldCoreLogFileName = "mihomo.log.old";

// When the file is larger than kLogRotationThreshold: logs "Log rotated: <n>MB", copies it to
// "mihomo.log.old" beside it (replacing the old one atomically) and then empties it in place.
// A running core that appends to the file keeps writing into the emptied "mihomo.log" (renaming
// would leave it writing into the old generation). Never fails; errors leave the log as it is.
void rotateLogIfNeeded(const QString& logFile);

} // namespace tarnwick::core
