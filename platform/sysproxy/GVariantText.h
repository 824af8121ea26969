#pragma once
// The GVariant text form that gsettings reads and prints: strings, string arrays, integers.

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::platform {

// 'text' with backslash escapes, so any value stays one string.
QString gvariantString(const QString& text);
// ['a', 'b'], or "@as []" for an empty list (a bare [] has no type).
QString gvariantStringArray(const QStringList& items);

// The printed forms back: a single- or double-quoted string, or a string array (optionally
// "@as"-prefixed). None for anything else. Surrounding white space is ignored.
std::optional<QString> parseGVariantString(const QString& text);
std::optional<QStringList> parseGVariantStringArray(const QString& text);

} // namespace tarnwick::platform
