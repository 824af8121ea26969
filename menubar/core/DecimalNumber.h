#pragma once
// The one reader of decimal integers in text from files, /proc and the core's log.

#include <QStringView>

#include <optional>

namespace tarnwick::core {

// An optional "+" or "-" followed by ASCII digits only, within the 64-bit range; none for
// anything else (empty, other characters, overflow).
std::optional<qint64> parseDecimal(QStringView text);

} // namespace tarnwick::core
