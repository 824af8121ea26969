/*
 * Builds the text of request targets byte by byte from UTF-8. Two predicates decide which bytes
 * stay, one for path segments and one for query values, and the shared templates escape the rest.
 * Every encoder checks for valid UTF-16 before converting, because the conversion itself would
 * replace a lone surrogate and so quietly name something else.
 */
#include "common/coreapi/QueryEncoding.h"

#include <QStringList>

#include <algorithm>

namespace tarnwick::api {

namespace {
bool keptAsIs(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case ':':
    case '@':
    case '/':
    case '?':
        return true;
    default:
        return false;
    }
}

bool keptInSegment(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Unlike in a query value, "&", "+" and "=" separate nothing inside a segment and stay, while
    // "/" and "?" would end it and are escaped.
    return QByteArrayView("-._~!$&'()*+,;=:@").contains(static_cast<char>(c));
}

const char kHexDigits[] = "0123456789ABCDEF";

template <typename Keep> void appendPercentEncoded(QByteArray& out, unsigned char c, Keep keep) {
    if (keep(c)) {
        out.append(static_cast<char>(c));
    } else {
        // High four bits first, then the low four: "é" is the bytes C3 A9 and comes out as
        // "%C3%A9".
        const char escaped[] = {'%', kHexDigits[c >> 4], kHexDigits[c & 0xf]};
        out.append(escaped, 3);
    }
}

template <typename Keep> void appendPercentEncoded(QByteArray& out, QByteArrayView utf8, Keep keep) {
    // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
    // index outside the digit table.
    for (const char ch : utf8)
        appendPercentEncoded(out, static_cast<unsigned char>(ch), keep);
}

template <typename Keep> QString percentEncode(const QByteArray& utf8, Keep keep) {
    QByteArray out;
    out.reserve(utf8.size());
    appendPercentEncoded(out, utf8, keep);
    return QString::fromLatin1(out);
}

} // namespace

std::optional<QString> encodePathSegment(const QString& name) {
    if (!name.isValidUtf16())
        return std::nullopt;
    return percentEncode(name.toUtf8(), &keptInSegment);
}

std::optional<QString> encodeQueryValue(const QString& value) {
    if (!value.isValidUtf16())
        return std::nullopt;
    return percentEncode(value.toUtf8(), &keptAsIs);
}

bool appendEncodedQueryValue(QByteArray& out, const QString& value) {
    // Host names are ASCII: their UTF-8 form is their own characters, written in place without a
    // copy or an append per character.
    const bool ascii = std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (!ascii) {
        if (!value.isValidUtf16())
            return false;
        appendPercentEncoded(out, value.toUtf8(), &keptAsIs);
        return true;
    }
    // Grows to the largest possible size, writes, then cuts back. For "a b" the array grows by 9,
    // "a%20b" takes 5, and the last resize leaves start + 5 bytes. The bound holds only because
    // each character here is one byte.
    const qsizetype start = out.size();
    out.resize(start + 3 * value.size()); // each character at most "%XX"
    // Taken after the resize, which may move the data.
    char* to = out.data() + start;
    for (const QChar ch : value) {
        const auto c = static_cast<unsigned char>(ch.unicode());
        if (keptAsIs(c)) {
            *to++ = static_cast<char>(c);
        } else {
            *to++ = '%';
            *to++ = kHexDigits[c >> 4];
            *to++ = kHexDigits[c & 0xf];
        }
    }
    out.resize(to - out.constData());
    return true;
}

QString requestTarget(const QString& path, const std::optional<QList<QueryItem>>& items) {
    if (!items || items->isEmpty())
        return path;
    QStringList pieces;
    for (const QueryItem& item : *items) {
        if (!item.value)
            continue;
        const std::optional<QString> encoded = encodeQueryValue(*item.value);
        if (!encoded)
            continue;
        // Only the value is encoded; the name goes in as given, so callers must pass one that
        // needs no escaping.
        pieces.append(item.name + QLatin1Char('=') + *encoded);
    }
    return path + QLatin1Char('?') + pieces.join(QLatin1Char('&'));
}

} // namespace tarnwick::api
