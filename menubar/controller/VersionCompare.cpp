/*
 * Walks both texts with one cursor each and lets the first difference decide; if one text runs out
 * first, the longer one is newer, so "1.2" is older than "1.2.0".
 */
#include "menubar/controller/VersionCompare.h"

namespace tarnwick::controller {

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The digit run starting at `i`, without leading zeros (so "007" equals "7").
QStringView digitRun(const QString& text, qsizetype& i) {
    // Moves `i` past the whole run; the view points into `text`, which must outlive it.
    qsizetype start = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    // Stops before the last digit, so "000" yields "0" and not an empty run.
    while (start < i - 1 && text[start] == QLatin1Char('0'))
        ++start;
    return QStringView(text).mid(start, i - start);
}

} // namespace

int compareVersionsNumerically(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const QStringView left = digitRun(a, i);
            const QStringView right = digitRun(b, j);
            // Without leading zeros the longer run is the larger number.
            if (left.size() != right.size())
                return left.size() < right.size() ? -1 : 1;
            if (const int order = left.compare(right); order != 0)
                return order < 0 ? -1 : 1;
            // Both cursors already stand behind their runs, so the single-character step below
            // must not happen.
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace tarnwick::controller
