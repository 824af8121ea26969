#pragma once
// Removes the quoting that the core keeps around some proxy and group names.

#include <QList>
#include <QString>

namespace tarnwick::api {

// Strips one pair of single quotes, then one pair of double quotes, each only when the text
// starts and ends with that quote and has at least two user-perceived characters.
QString stripQuotes(const QString& text);
// Each text stripped. With no text quoted, the list itself comes back (shared, not copied): a
// large group's member list costs nothing to keep.
QList<QString> stripQuotes(const QList<QString>& texts);

} // namespace tarnwick::api
