#pragma once
// Quoting for /bin/sh: any value becomes exactly one word.

#include <QString>
#include <QStringList>

namespace tarnwick::core {

// 'value', with every ' inside written as '"'"'.
QString shellQuote(const QString& value);
// Each word quoted, joined with one blank.
QString shellQuoteJoined(const QStringList& words);

} // namespace tarnwick::core
