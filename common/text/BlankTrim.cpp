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

} // namespace tarnwick::text
