/*
 * Trims by moving two indexes inward and returning the slice between them, so nothing is copied
 * and the views last only as long as the caller's text.
 */
#include "common/text/BlankTrim.h"

namespace tarnwick::text {

namespace {

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

template <typename View> View trimmedView(View text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // On all-blank text begin reaches end, the second loop does nothing and the slice is empty.
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

QStringView trimSpacesAndTabs(QStringView text) {
    return trimmedView(text);
}

QByteArrayView trimSpacesAndTabs(QByteArrayView text) {
    return trimmedView(text);
}

QList<QByteArrayView> nonBlankLines(QByteArrayView text) {
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    // A text ending in '\n' gets one last pass with an empty slice, which is left out. A '\r' is
    // not blank here and stays on its line.
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        if (const QByteArrayView line = trimmedView(text.sliced(start, end - start)); !line.isEmpty())
            lines.append(line);
        start = end + 1;
    }
    return lines;
}

} // namespace tarnwick::text
