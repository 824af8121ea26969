#pragma once
// Request targets: names placed inside a path, and a path plus the query text built from
// query items.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api {

struct QueryItem {
    QString name;
    std::optional<QString> value;
};

// Percent-encodes a query value: letters, digits and - . _ ~ ! $ ' ( ) * , ; : @ / ? stay,
// every other byte of the UTF-8 form becomes %XX (upper case). "&", "=" and "+" are escaped
// too, so that a value (a test address with its own query, say) reaches the core whole.
// Returns nothing for text that is not valid UTF-16.
std::optional<QString> encodeQueryValue(const QString& value);
// The same appended to `out`: false, and nothing appended, for text that is not valid UTF-16.
bool appendEncodedQueryValue(QByteArray& out, const QString& value);

// Percent-encodes a name for one path segment: letters, digits and - . _ ~ ! $ & ' ( ) * + , ;
// = : @ stay, every other byte of the UTF-8 form becomes %XX (upper case). A "/" is escaped
// as well, so that a name holding one still names a single segment. Nothing for text that is
// not valid UTF-16.
std::optional<QString> encodePathSegment(const QString& name);

// The path alone when `items` is absent or empty; else the path, "?" and the kept items
// ("name=encoded value", joined by "&"). Items without a value, or whose value cannot be
// encoded, are left out, so a list of such items gives the path and a lone "?".
QString requestTarget(const QString& path, const std::optional<QList<QueryItem>>& items);

} // namespace tarnwick::api
