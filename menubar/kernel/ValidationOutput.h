#pragma once
// The message a user sees from the core's output of a failed configuration test ("-t").

#include <QString>

namespace tarnwick::kernel {

// The text of the first msg="…" on a "level=error" or "level=fatal" line (up to the next double
// quote, no unescaping); else the last non-empty line, trimmed; else "未知配置错误".
QString parseValidationError(const QString& output);

} // namespace tarnwick::kernel
