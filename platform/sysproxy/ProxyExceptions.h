#pragma once
// The proxy exceptions as they are written: blank entries dropped, duplicates removed.

#include <QStringList>

namespace tarnwick::platform {

// Drops entries that are empty once blanks and tabs are trimmed (line breaks are not trimmed);
// the others stay as given, each once, in the order of their first appearance.
QStringList cleanProxyExceptions(const QStringList& exceptions);

} // namespace tarnwick::platform
