/*
 * Shortens rule payloads for display and reduces host names to the domain they are counted under.
 * Cuts fall on grapheme boundaries, so no emoji or accented letter is split. The functions keep no
 * state between calls.
 */
#include "dashboard/topology/TopologyText.h"

#include <QChar>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace tarnwick::dashboard::topology {

namespace {

constexpr qsizetype kMaxPayload = 20;
// Together with the three dots a cut payload is 20 long again: one of 20 graphemes stays whole,
// one of 21 becomes 17 and the dots.
constexpr qsizetype kKeptPayload = 17;

bool startsWithNumber(const QString& text) {
    if (text.isEmpty())
        return false;
    char32_t first = text.at(0).unicode();
    // A digit outside the basic plane takes two units, and half of such a pair is not a number by
    // itself, so the pair is joined before the test.
    if (text.size() > 1 && QChar::isHighSurrogate(first) && text.at(1).isLowSurrogate())
        first = QChar::surrogateToUcs4(text.at(0), text.at(1));
    return QChar::isNumber(first);
}

} // namespace

qsizetype graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leadingGraphemes(const QString& text, qsizetype count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // Moves only to boundaries that were found, so running out of text early leaves it at the end
    // of the last grapheme.
    qsizetype end = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

QString makeRuleLabel(const QString& rule, const std::optional<QString>& payload) {
    if (!payload || payload->isEmpty())
        return rule;
    QString shown = *payload;
    // Never more graphemes than UTF-16 units: short payloads need no boundary search.
    if (shown.size() > kMaxPayload && graphemeCount(shown) > kMaxPayload)
        shown = leadingGraphemes(shown, kKeptPayload) + QStringLiteral("...");
    return rule + QStringLiteral(": ") + shown;
}

QString registrableDomain(const QString& host) {
    if (startsWithNumber(host) || host.contains(QLatin1Char(':')))
        return host;
    // Skipping empty pieces drops a trailing or doubled dot: "Example.COM." gives "example.com".
    const QStringList pieces = host.toLower().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return host;
    if (pieces.size() == 2)
        return pieces.join(QLatin1Char('.'));
    static const QStringList kSecondLevel{QStringLiteral("co"),  QStringLiteral("com"), QStringLiteral("org"),
                                          QStringLiteral("net"), QStringLiteral("edu"), QStringLiteral("gov"),
                                          QStringLiteral("ac"),  QStringLiteral("go"),  QStringLiteral("ne"),
                                          QStringLiteral("or"),  QStringLiteral("me")};
    const qsizetype keep = kSecondLevel.contains(pieces.at(pieces.size() - 2)) ? 3 : 2;
    return pieces.mid(pieces.size() - keep).join(QLatin1Char('.'));
}

} // namespace tarnwick::dashboard::topology
