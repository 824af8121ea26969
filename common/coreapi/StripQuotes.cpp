#include "common/coreapi/StripQuotes.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace tarnwick::api {

namespace {

// Removes the first and last grapheme when both are exactly `quote` and they are different
// graphemes; a quote followed by a combining mark is not a quote.
QString stripPair(const QString& s, QChar quote) {
    if (s.size() < 2 || s.front() != quote || s.back() != quote)
        return s;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    finder.toStart();
    const qsizetype firstEnd = finder.toNextBoundary();
    finder.toEnd();
    const qsizetype lastStart = finder.toPreviousBoundary();
    if (firstEnd != 1 || lastStart != s.size() - 1 || lastStart < firstEnd)
        return s;
    return s.mid(1, s.size() - 2);
}

bool isQuote(QChar c) {
    return c == QLatin1Char('\'') || c == QLatin1Char('"');
}

} // namespace

QString stripQuotes(const QString& text) {
    // Most names carry no quotes: hand them back without touching them.
    if (text.size() < 2 || !isQuote(text.front()) || !isQuote(text.back()))
        return text;
    return stripPair(stripPair(text, QLatin1Char('\'')), QLatin1Char('"'));
}

QList<QString> stripQuotes(const QList<QString>& texts) {
    const auto quoted = std::find_if(texts.cbegin(), texts.cend(), [](const QString& text) {
        return text.size() >= 2 && isQuote(text.front()) && isQuote(text.back());
    });
    if (quoted == texts.cend())
        return texts;
    QList<QString> out;
    out.reserve(texts.size());
    out.append(texts.cbegin(), quoted);
    for (auto it = quoted; it != texts.cend(); ++it)
        out.append(stripQuotes(*it));
    return out;
}

} // namespace tarnwick::api
