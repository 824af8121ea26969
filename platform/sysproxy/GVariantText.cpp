/*
 * Converts strings and string lists to and from GVariant's text form. Writing quotes and escapes
 * each item; parsing walks one cursor through the text, and the helpers move it only past what
 * they accept. The two parse functions demand that the whole input is used up, apart from
 * surrounding space, and give no value otherwise, so malformed text is told apart from an empty
 * string or list.
 */
#include "platform/sysproxy/GVariantText.h"

namespace tarnwick::platform {

namespace {

class Reader {
public:
    explicit Reader(const QString& text)
        : text_(text) {}

    void skipSpace() {
        while (pos_ < text_.size() && text_[pos_].isSpace())
            ++pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }
    bool take(QChar c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Tests a prefix, not a whole word, so "@as[]" without a space is accepted as well.
    bool takeWord(QLatin1String word) {
        if (QStringView(text_).mid(pos_).startsWith(word)) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    // Reads one quoted string and leaves the cursor after the closing quote. A missing quote, a
    // cut-off escape or a bad code point gives no value; the cursor may then stand mid-string, so
    // callers must stop there.
    std::optional<QString> string() {
        if (atEnd())
            return std::nullopt;
        const QChar quote = text_[pos_];
        if (quote != QLatin1Char('\'') && quote != QLatin1Char('"'))
            return std::nullopt;
        ++pos_;
        QString out;
        while (pos_ < text_.size()) {
            const QChar c = text_[pos_++];
            // Only the quote that opened the string closes it, so "it's" in double quotes keeps
            // its apostrophe.
            if (c == quote)
                return out;
            if (c != QLatin1Char('\\')) {
                out.append(c);
                continue;
            }
            if (pos_ >= text_.size())
                return std::nullopt;
            const QChar e = text_[pos_++];
            switch (e.unicode()) {
            case 'n':
                out.append(QLatin1Char('\n'));
                break;
            case 't':
                out.append(QLatin1Char('\t'));
                break;
            case 'r':
                out.append(QLatin1Char('\r'));
                break;
            case 'a':
                out.append(QChar(0x07));
                break;
            case 'b':
                out.append(QChar(0x08));
                break;
            case 'f':
                out.append(QChar(0x0c));
                break;
            case 'v':
                out.append(QChar(0x0b));
                break;
            case 'u':
            case 'U': {
                const int digits = e == QLatin1Char('u') ? 4 : 8;
                // Checked first because mid() would quietly return fewer digits at the end of the
                // text.
                if (pos_ + digits > text_.size())
                    return std::nullopt;
                bool ok = false;
                const uint code = text_.mid(pos_, digits).toUInt(&ok, 16);
                // Code points end at 0x10FFFF, while eight hex digits can express far larger
                // numbers.
                if (!ok || code > 0x10FFFF)
                    return std::nullopt;
                pos_ += digits;
                const char32_t ch = code;
                // A code point above 0xFFFF becomes two QChars: \U0001F600 is stored as a
                // surrogate pair.
                out.append(QString::fromUcs4(&ch, 1));
                break;
            }
            default:
                out.append(e);
                break; // \\ \' \" and any other escaped character
            }
        }
        return std::nullopt;
    }

private:
    // A reference, not a copy: the text must outlive the reader.
    const QString& text_;
    qsizetype pos_ = 0;
};

} // namespace

// Quotes and backslashes get a backslash, so it's becomes 'it\'s'; Reader::string undoes both
// kinds of escape written here.
QString gvariantString(const QString& text) {
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'')) {
            out.append(QLatin1Char('\\'));
            out.append(c);
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
        } else {
            out.append(c);
        }
    }
    out.append(QLatin1Char('\''));
    return out;
}

QString gvariantStringArray(const QStringList& items) {
    // A bare [] does not tell a GVariant parser the element type, so the empty list carries its
    // type, array of strings.
    if (items.isEmpty())
        return QStringLiteral("@as []");
    QStringList quoted;
    for (const QString& item : items)
        quoted.append(gvariantString(item));
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::optional<QString> parseGVariantString(const QString& text) {
    Reader reader(text);
    reader.skipSpace();
    auto value = reader.string();
    reader.skipSpace();
    // Text after the closing quote makes the whole input invalid: 'a' 'b' gives no value, not a.
    if (!value || !reader.atEnd())
        return std::nullopt;
    return value;
}

std::optional<QStringList> parseGVariantStringArray(const QString& text) {
    Reader reader(text);
    reader.skipSpace();
    // The type prefix is optional, since a list with items is normally written without it.
    if (reader.takeWord(QLatin1String("@as")))
        reader.skipSpace();
    if (!reader.take(QLatin1Char('[')))
        return std::nullopt;
    QStringList items;
    reader.skipSpace();
    if (!reader.take(QLatin1Char(']'))) {
        for (;;) {
            reader.skipSpace();
            auto item = reader.string();
            if (!item)
                return std::nullopt;
            items.append(*item);
            reader.skipSpace();
            if (reader.take(QLatin1Char(']')))
                break;
            // After a comma the loop needs another string, so ['a', 'b'] gives two items while
            // ['a',] is refused.
            if (!reader.take(QLatin1Char(',')))
                return std::nullopt;
        }
    }
    reader.skipSpace();
    if (!reader.atEnd())
        return std::nullopt;
    return items;
}

} // namespace tarnwick::platform
