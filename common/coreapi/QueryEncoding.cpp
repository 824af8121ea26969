#include "common/coreapi/QueryEncoding.h"

#include <QStringList>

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
    return QByteArrayView("-._~!$&'()*+,;=:@").contains(static_cast<char>(c));
}

template <typename Keep> QString percentEncode(const QByteArray& utf8, Keep keep) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xf]);
        }
    }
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
        pieces.append(item.name + QLatin1Char('=') + *encoded);
    }
    return path + QLatin1Char('?') + pieces.join(QLatin1Char('&'));
}

} // namespace tarnwick::api
