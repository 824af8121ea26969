#pragma once
// Trimming spaces and tabs only: line breaks and other white space at the ends are kept, where
// QString::trimmed would drop them too.

#include <QByteArrayView>
#include <QList>
#include <QStringView>

namespace tarnwick::text {

// `text` without the spaces (U+0020) and tabs at both ends; a view into `text`.
QStringView trimSpacesAndTabs(QStringView text);
QByteArrayView trimSpacesAndTabs(QByteArrayView text);

// The lines of `text` (split at '\n') trimmed of spaces and tabs, blank ones left out; views into `text`.
QList<QByteArrayView> nonBlankLines(QByteArrayView text);

} // namespace tarnwick::text
