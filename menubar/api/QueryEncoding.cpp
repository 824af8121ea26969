/*
 * Percent-encodes query values over their UTF-8 bytes and joins the usable items onto a path.
 */
#include "menubar/api/QueryEncoding.h"

#include <QStringList>

namespace tarnwick::api {

namespace {
// '&', '=', '+', '#' and '%' are left out, since unescaped they would split or change the query.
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
} // namespace

std::optional<QString> encodeQueryValue(const QString& value) {
    // A lone surrogate has no UTF-8 form, and toUtf8 would silently replace it.
    if (!value.isValidUtf16())
        return std::nullopt;
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char ch : utf8) {
        // Unsigned, so that the shift below stays within the hex table: "é" is the bytes C3 A9 and
        // becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        if (keptAsIs(c)) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0xf]);
        }
    }
    return QString::fromLatin1(out);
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
        // Only the value is encoded; the name goes in as given. An empty value still yields
        // "name=".
        pieces.append(item.name + QLatin1Char('=') + *encoded);
    }
    return path + QLatin1Char('?') + pieces.join(QLatin1Char('&'));
}

} // namespace tarnwick::api
