#pragma once
// Removes the quoting that the core keeps around some proxy and group names.

#include <QString>

namespace tarnwick::api {

// Strips one pair of single quotes, then one pair of double quotes, each only when the text
// starts and ends with that quote and has at least two user-perceived characters.
QString stripQuotes(const QString& text);

} // namespace tarnwick::api
