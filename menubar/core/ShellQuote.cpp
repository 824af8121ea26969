/*
 * Turns values into single-quoted shell words; in the joined form the blanks between words stay
 * unquoted and separate them.
 */
#include "menubar/core/ShellQuote.h"

namespace tarnwick::core {

QString shellQuote(const QString& value) {
    QString inner = value;
    // it's becomes 'it'"'"'s': close the quote, add a double-quoted ', open again.
    inner.replace(QLatin1Char('\''), QStringLiteral("'\"'\"'"));
    return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

QString shellQuoteJoined(const QStringList& words) {
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& word : words)
        quoted.append(shellQuote(word));
    return quoted.join(QLatin1Char(' '));
}

} // namespace tarnwick::core
