/*
 * Writes and reads settings as INI text in the form QSettings uses, working on bytes in memory.
 * iniText groups the values by section and escapes keys and values; parseIniText cuts the data
 * into logical lines with readLine, decodes key and value separately and rebuilds typed variants
 * from the text. The two halves mirror each other, so a change to an escape or an "@" marker has
 * to be made on both sides.
 */
#include "common/settings/IniText.h"

#include <QDataStream>
#include <QIODevice>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringDecoder>
#include <QStringList>

namespace tarnwick::settings {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// --- writing ---

// Letters, digits, '_', '-' and '.' as they are; '/' as '\'; others as %XX or %UXXXX.
void appendEscapedKey(const QString& key, QByteArray& out) {
    // Works on UTF-16 units: U+00E9 becomes "%E9" and U+20AC becomes "%U20AC", while a character
    // beyond U+FFFF becomes two %U groups. A real backslash is written "%5C", which keeps it apart
    // from the one that stands for '/'.
    for (const QChar qc : key) {
        const char16_t c = qc.unicode();
        if (c == u'/') {
            out += '\\';
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                   c == u'_' || c == u'-' || c == u'.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += kHexDigits[c / 16];
            out += kHexDigits[c % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHexDigits[(c >> shift) & 0xF];
        }
    }
}

// A value's text: "@ByteArray(…)" and "@Variant(…)" carry Latin-1 bytes, escaped byte by byte.
QString variantText(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QLatin1StringView(bytes) + u')';
    }
    // Numbers and booleans carry no type marker, so variantOf gives them back as strings.
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Float:
    case QMetaType::Double: {
        QString text = value.toString();
        // Tested before the '@' rule: inside "@String(…)" a leading '@' needs no doubling, because
        // the reader takes the contents as they are.
        if (text.contains(QChar::Null))
            return QStringLiteral("@String(") + text + u')';
        // The second '@' keeps ordinary text from being read as a type marker: "@home" is written
        // "@@home", and the reader drops one. It also keeps such text from passing for a byte
        // carrier in appendEscapedText.
        if (text.startsWith(u'@'))
            text.prepend(u'@');
        return text;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        return QStringLiteral("@Rect(%1 %2 %3 %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    }
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(p.x()).arg(p.y());
    }
    default: {
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            // The stream format depends on this version, and variantOf reads "@Variant(" with the
            // same one. Changing only one side could make stored values unreadable.
            stream.setVersion(QDataStream::Qt_4_0);
            stream << value;
        }
        return QStringLiteral("@Variant(") + QLatin1StringView(bytes) + u')';
    }
    }
}

void appendEscapedText(const QString& text, QByteArray& out) {
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    // Byte carriers stay bytes; any other text is UTF-8.
    const bool utf8 = !(text.startsWith(QLatin1StringView("@ByteArray(")) ||
                        text.startsWith(QLatin1StringView("@Variant(")));
    // `out` already holds the key and any earlier list items, so the quoting at the end needs to
    // know where this text begins.
    const qsizetype start = out.size();
    // The encoder keeps state between calls: the first half of a surrogate pair gives no bytes
    // until the second half arrives. That is why one encoder serves the whole loop, although it is
    // fed single units.
    QStringEncoder toUtf8(QStringEncoder::Utf8);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        // Unquoted, a ';' would end the line for readLine and a ',' would split the value into a
        // list.
        if (c == u';' || c == u',' || c == u'=')
            needsQuotes = true;
        // The reader takes as many digits as it finds, so a digit after a numeric escape is
        // escaped as well. U+0001 followed by "A" is written "\x1\x41"; a plain "A" would be read
        // as "\x1A". The flag stays set, so a further digit is treated the same way.
        if (escapeNextIfDigit && isHexDigit(c)) {
            out += "\\x" + QByteArray::number(uint(c), 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (c) {
        case u'\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case u'\a':
            out += "\\a";
            break;
        case u'\b':
            out += "\\b";
            break;
        case u'\f':
            out += "\\f";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        case u'\v':
            out += "\\v";
            break;
        case u'"':
        case u'\\':
            out += '\\';
            out += char(c);
            break;
        default:
            // U+FEFF as raw UTF-8 would read as a byte-order mark where a run of text starts (the
            // value's start, or after an escape) and be dropped, by Qt's reader as by ours.
            if (c <= 0x1F || (c >= 0x7F && !utf8) || c == 0xFEFF) {
                // In a byte carrier, bytes from 0x7F up come here too. Its text is then plain
                // ASCII, which the reader's UTF-8 decoding leaves unchanged.
                out += "\\x" + QByteArray::number(uint(c), 16);
                escapeNextIfDigit = true;
            } else if (utf8) {
                out += toUtf8(QStringView(&qc, 1));
            } else {
                out += char(c);
            }
        }
    }
    // The reader trims outer spaces from unquoted text, so a space at either end forces quotes
    // too. The size test guards out.at(start) when the text is empty.
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.back() == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void appendValue(const QVariant& value, QByteArray& out) {
    // A one-item list is written as its item, as QSettings does (and read back as a text).
    const int type = value.metaType().id();
    if (type == QMetaType::QStringList || (type == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        // A list without items would leave nothing to write, so it gets the invalid marker and is
        // read back as an invalid variant, not as an empty list.
        if (items.isEmpty()) {
            out += "@Invalid()";
            return;
        }
        // Items are escaped and quoted one by one: the texts "a,b" and "c" give "a,b", c with
        // quotes around the first only. The reader skips the space after the comma.
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i != 0)
                out += ", ";
            appendEscapedText(variantText(items.at(i)), out);
        }
        return;
    }
    appendEscapedText(variantText(value), out);
}

// --- reading ---

// Splits the data into logical lines as QSettings does: a line ends at a line break outside
// quotes, a ';' outside quotes ends it early (the rest is a comment), a backslash escapes the
// next character (a line break included), and a line starting with ';' is a comment.
struct IniLine {
    // A view into the caller's data, valid only as long as that data is. Escapes and quotes are
    // still in it.
    QByteArrayView text;
    qsizetype equals = -1; // within text
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Starts at `pos` and moves it to the line break or ';' that ended the line; the next call skips
// that as leading space or as a comment. "a=1;x" followed by a line "b=2" gives "a=1" with equals
// 1, then "b=2". Returns false when only blanks and comments are left.
bool readLine(QByteArrayView data, qsizetype& pos, IniLine& line) {
    const qsizetype size = data.size();
    bool inQuotes = false;
    qsizetype equals = -1;
    qsizetype start = pos;
    while (start < size && isSpace(data[start]))
        ++start;
    qsizetype i = start;
    while (i < size) {
        const char c = data[i++];
        if (c == '=') {
            // Only the first '=' outside quotes separates key and value, so "k=a=b" has the value
            // "a=b".
            if (!inQuotes && equals == -1)
                equals = i - 1;
        } else if (c == '\n' || c == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                break;
            }
        } else if (c == '\\') {
            // The escaped character is stepped over here so that \" does not switch inQuotes. CR
            // LF and LF CR count as one break; otherwise the second half would end the line.
            if (i < size) {
                const char next = data[i++];
                if (i < size) {
                    const char after = data[i];
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == ';') {
            if (i == start + 1) {
                while (i < size && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < size && isSpace(data[i]))
                    ++i;
                start = i;
            } else if (!inQuotes) {
                --i;
                break;
            }
        }
    }
    pos = i;
    line.text = data.sliced(start, i - start);
    // Found as a position in `data`, handed out as a position in `text`.
    line.equals = equals < 0 ? -1 : equals - start;
    return !line.text.isEmpty();
}

// '\' as '/', %XX and %UXXXX as their character.
QString unescapedKey(QByteArrayView key) {
    const QString decoded = QString::fromUtf8(key);
    QString out;
    const qsizetype size = decoded.size();
    qsizetype i = 0;
    while (i < size) {
        const QChar c = decoded.at(i);
        if (c == u'\\') {
            out += u'/';
            ++i;
            continue;
        }
        // A '%' at the very end has nothing to decode and stays as it is.
        if (c != u'%' || i == size - 1) {
            out += c;
            ++i;
            continue;
        }
        qsizetype first = i + 1;
        int digits = 2;
        if (decoded.at(first) == u'U') {
            ++first;
            digits = 4;
        }
        bool ok = false;
        // When the digits would run past the end, `ok` stays false and sliced() is not called with
        // a range it does not have. A '%' without a valid number behind it is kept as text, so
        // "%ZZ" stays "%ZZ".
        const ushort code =
            first + digits > size ? 0 : QStringView(decoded).sliced(first, digits).toUShort(&ok, 16);
        if (!ok) {
            out += u'%';
            ++i;
            continue;
        }
        out += QChar(code);
        i = first + digits;
    }
    return out;
}

// Characters before `limit` came from escapes or closed quotes and are kept even when they are
// blanks. For a\t followed by two spaces the text has four characters and the limit is 2, so the
// spaces go and the tab stays.
void chopTrailingSpaces(QString& text, qsizetype limit) {
    qsizetype n = text.size();
    while (n > limit && (text.at(n - 1) == u' ' || text.at(n - 1) == u'\t'))
        --n;
    text.truncate(n);
}

// A value: quoted parts, escapes and, outside quotes, commas making a list.
struct IniValue {
    // Collects the current item. For a list, each finished item moves to `list`, so `text` is the
    // whole value only when isList is false.
    QString text;
    QStringList list;
    bool isList = false;
};

IniValue unescapedValue(QByteArrayView data) {
    IniValue value;
    bool inQuotes = false;
    // Belongs to the current item and is cleared at each separating comma. Once a quote has been
    // seen, the item's trailing blanks are not trimmed.
    bool quoted = false;
    const qsizetype size = data.size();
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < size && (data[i] == ' ' || data[i] == '\t'))
            ++i;
    };
    skipSpaces();
    qsizetype chopLimit = 0;
    while (i < size) {
        const char c = data[i];
        if (c == '\\') {
            ++i;
            // A lone backslash at the end of the data is dropped.
            if (i >= size)
                break;
            const char e = data[i++];
            static constexpr std::pair<char, char> kCodes[] = {
                {'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
            bool simple = false;
            for (const auto& [letter, code] : kCodes) {
                if (e == letter) {
                    value.text += QLatin1Char(code);
                    simple = true;
                    break;
                }
            }
            if (simple) {
                chopLimit = value.text.size();
                continue;
            }
            if (e == 'x' || (e >= '0' && e <= '7')) {
                // Greedy, as QSettings reads it: every following digit of the base belongs to it.
                const int base = e == 'x' ? 16 : 8;
                char16_t code = e == 'x' ? 0 : char16_t(e - '0');
                bool digits = e != 'x';
                while (i < size) {
                    const char d = data[i];
                    int digit = -1;
                    if (d >= '0' && d <= (base == 8 ? '7' : '9'))
                        digit = d - '0';
                    else if (base == 16 && d >= 'a' && d <= 'f')
                        digit = d - 'a' + 10;
                    else if (base == 16 && d >= 'A' && d <= 'F')
                        digit = d - 'A' + 10;
                    if (digit < 0)
                        break;
                    // "\x41" gives 4 * 16 + 1 = 65, the letter "A". The cast keeps the low 16
                    // bits, so "\x12345" ends as U+2345.
                    code = char16_t(code * base + digit);
                    digits = true;
                    ++i;
                }
                // "\x" without a digit stands for nothing.
                if (digits)
                    value.text += QChar(code);
            } else if (e == '\n' || e == '\r') {
                if (i < size && (data[i] == '\n' || data[i] == '\r') && data[i] != e)
                    ++i;
            }
            // An escaped line break joins two lines and adds no text. An unknown escape such as \q
            // has been consumed with its letter and adds nothing either.
            chopLimit = value.text.size();
            continue;
        }
        if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                // Blanks between a closing quote and the next comma are not part of the item.
                skipSpaces();
                chopLimit = value.text.size();
            }
            continue;
        }
        // Ends an item. For a , "b,c" the first item is trimmed to "a"; the second comma is inside
        // quotes, fails this test and stays in the text, giving "b,c".
        if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingSpaces(value.text, chopLimit);
            value.isList = true;
            value.list.append(value.text);
            value.text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
            continue;
        }
        // Starting one byte on takes a quoted comma as text and makes sure the loop advances. The
        // run stops only at ASCII bytes, which do not occur inside a multi-byte UTF-8 sequence, so
        // no character is cut in two.
        qsizetype j = i + 1;
        while (j < size && data[j] != '\\' && data[j] != '"' && data[j] != ',')
            ++j;
        value.text += QString::fromUtf8(data.sliced(i, j - i));
        i = j;
    }
    if (!quoted)
        chopTrailingSpaces(value.text, chopLimit);
    // The last item has no comma after it to store it. "a," therefore gives two items, "a" and an
    // empty one.
    if (value.isList)
        value.list.append(value.text);
    return value;
}

// `open` is the index just after the '(' and the last character is taken to be the ')'. For
// "@Size(800 600)" with open 6, the seven characters "800 600" give 800 and 600. A part that is no
// number counts as 0.
QList<int> argumentsOf(const QString& text, qsizetype open) {
    const QStringList parts = text.mid(open, text.size() - open - 1).split(u' ', Qt::SkipEmptyParts);
    QList<int> numbers;
    for (const QString& part : parts)
        numbers.append(part.toInt());
    return numbers;
}

// Reverses variantText. A typed value needs both a known marker and the closing ')', and the
// shapes need their exact count of numbers. Whatever does not fit, such as "@Rect(1 2)", comes
// back as plain text.
QVariant variantOf(const QString& text) {
    if (!text.startsWith(u'@'))
        return text;
    if (text.endsWith(u')')) {
        // The number given to sliced() is the marker's length, here 11 for "@ByteArray(";
        // chopped(1) removes the ')'. A changed marker needs a changed number.
        if (text.startsWith(QLatin1StringView("@ByteArray(")))
            return QStringView(text).sliced(11).chopped(1).toLatin1();
        if (text.startsWith(QLatin1StringView("@String(")))
            return QStringView(text).sliced(8).chopped(1).toString();
        const bool dateTime = text.startsWith(QLatin1StringView("@DateTime("));
        if (dateTime || text.startsWith(QLatin1StringView("@Variant("))) {
            QByteArray bytes = QStringView(text).sliced(dateTime ? 10 : 9).chopped(1).toLatin1();
            QDataStream stream(&bytes, QIODevice::ReadOnly);
            // "@DateTime(" is understood only when reading and uses its own stream version; the
            // writer here puts dates into "@Variant(".
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            QVariant result;
            stream >> result;
            return result;
        }
        if (text.startsWith(QLatin1StringView("@Rect("))) {
            const QList<int> n = argumentsOf(text, 6);
            if (n.size() == 4)
                return QRect(n[0], n[1], n[2], n[3]);
        } else if (text.startsWith(QLatin1StringView("@Size("))) {
            const QList<int> n = argumentsOf(text, 6);
            if (n.size() == 2)
                return QSize(n[0], n[1]);
        } else if (text.startsWith(QLatin1StringView("@Point("))) {
            const QList<int> n = argumentsOf(text, 7);
            if (n.size() == 2)
                return QPoint(n[0], n[1]);
        } else if (text == QLatin1StringView("@Invalid()")) {
            return {};
        }
    }
    if (text.startsWith(QLatin1StringView("@@")))
        return text.sliced(1);
    return text;
}

// Keeps a list of plain texts as a QStringList, removing one '@' from doubled ones: "@@a" and "b"
// give "@a" and "b". A single item that starts with just one '@' turns the whole result into a
// QVariantList.
QVariant listVariantOf(const QStringList& items) {
    QStringList texts = items;
    for (QString& item : texts) {
        if (!item.startsWith(u'@'))
            continue;
        if (item.size() < 2 || item.at(1) != u'@') {
            QVariantList values;
            // Starts again from `items`, because earlier entries of `texts` may already have lost
            // an '@' that variantOf needs to see.
            for (const QString& each : items)
                values.append(variantOf(each));
            return values;
        }
        item.remove(0, 1);
    }
    return texts;
}

} // namespace

QByteArray iniText(const QSettings::SettingsMap& values) {
    // Sections in name order, "General" (keys without a group) first.
    QMap<QString, QSettings::SettingsMap> sections;
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Only the first '/' separates the section: "a/b/c" goes to section "a" as key "b/c",
        // which is written as b\c. A key without '/' gets the empty section name, which sorts
        // before the others.
        const qsizetype slash = it.key().indexOf(u'/');
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        const QString key = slash < 0 ? it.key() : it.key().mid(slash + 1);
        sections[section].insert(key, it.value());
    }
    QByteArray out;
    bool first = true;
    for (auto section = sections.begin(); section != sections.end(); ++section) {
        QByteArray name;
        appendEscapedKey(section.key(), name);
        // The empty name stands for keys without a group. A group really called General, in
        // whatever case, is marked with '%', or its keys would be read back without their group.
        if (name.isEmpty())
            name = "General";
        else if (name.compare("general", Qt::CaseInsensitive) == 0)
            name = "%General";
        if (!first)
            out += '\n';
        first = false;
        out += '[' + name + "]\n";
        for (auto it = section->begin(); it != section->end(); ++it) {
            appendEscapedKey(it.key(), out);
            out += '=';
            appendValue(it.value(), out);
            out += '\n';
        }
    }
    return out;
}

QSettings::SettingsMap parseIniText(QByteArrayView text) {
    // A UTF-8 byte-order mark would otherwise become part of the first line and hide a '[' there.
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    QSettings::SettingsMap values;
    QString section;
    qsizetype pos = 0;
    IniLine line;
    while (readLine(text, pos, line)) {
        if (line.text.startsWith('[')) {
            // Without a closing bracket the rest of the line is the name; text after the bracket
            // is ignored.
            const qsizetype close = line.text.indexOf(']');
            const QByteArray name =
                (close < 0 ? line.text.sliced(1) : line.text.sliced(1, close - 1)).toByteArray().trimmed();
            // Keys under this header get no prefix. Other sections put their name and a '/' before
            // each key until the next header, which restores the full key that iniText split.
            if (name.compare("general", Qt::CaseInsensitive) == 0) {
                section.clear();
            } else {
                section = name.compare("%general", Qt::CaseInsensitive) == 0
                              ? QString::fromLatin1(name.mid(1))
                              : unescapedKey(name);
                section += u'/';
            }
            continue;
        }
        // A line that is neither a header nor has an '=' is skipped without an error.
        if (line.equals < 0)
            continue;
        const QString key = section + unescapedKey(line.text.first(line.equals).trimmed());
        const IniValue value = unescapedValue(line.text.sliced(line.equals + 1));
        // insert replaces an earlier value, so the last of several equal keys wins.
        values.insert(key, value.isList ? listVariantOf(value.list) : variantOf(value.text));
    }
    return values;
}

} // namespace tarnwick::settings
