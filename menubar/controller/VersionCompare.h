#pragma once
// Version texts compared the way people read them: runs of digits as numbers ("1.2.10" is newer
// than "1.2.9"), everything else character by character.

#include <QString>

namespace tarnwick::controller {

// Negative when `a` is older than `b`, 0 when they are equal, positive when `a` is newer.
int compareVersionsNumerically(const QString& a, const QString& b);

} // namespace tarnwick::controller
