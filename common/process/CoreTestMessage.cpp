/*
 * Reduces the raw output of the core's test to one line for the user. The text is split into
 * cleaned lines, which are searched twice, first by log level and then for a mere mention of an
 * error, before falling back to the last line or a localized text. A msg value found on the way is
 * unquoted and then cleaned a second time, because unescaping can bring line breaks back.
 */
#include "common/process/CoreTestMessage.h"

#include "common/i18n/Localization.h"
#include "common/text/BlankTrim.h"

#include <QList>
#include <QStringView>

#include <optional>

namespace tarnwick::process {

namespace {

bool isLineBreak(QChar c) {
    return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == QChar(0x85) || c == QChar(0x2028) ||
           c == QChar(0x2029);
}

// Controls (C0, DEL, C1) and the line and paragraph separators.
bool breaksTheLine(QChar c) {
    // Tabs are in this category too, so a tab inside a line also ends up as a space.
    return c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// `digits` hexadecimal digits at `at`, or nothing.
std::optional<char32_t> hexNumber(QStringView text, qsizetype at, int digits) {
    // An escape cut off by the end of the text yields nothing, and the caller then keeps it as
    // written.
    if (at + digits > text.size())
        return std::nullopt;
    char32_t value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hexValue(text[at + i]);
        if (digit < 0)
            return std::nullopt;
        // "0041" runs through 0, 0, 4 and 65. Eight digits just fill the 32 bits, so the value
        // cannot overflow.
        value = value * 16 + char32_t(digit);
    }
    return value;
}

void appendCodePoint(QByteArray& out, char32_t code) {
    // Surrogates and values past the end of Unicode have no valid UTF-8 form, so U+FFFD takes
    // their place.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    out.append(QString::fromUcs4(&code, 1).toUtf8());
}

// A Go-quoted text starting after its opening quote, up to the closing quote or the line's end.
// Escapes of bytes (\xHH, octal) are gathered as bytes, so a character written as several of
// them comes out whole. An escape Go does not know is kept as written.
QString unquoted(QStringView text) {
    // Decoded only at the end: \xc3\xa9 adds two bytes that are invalid alone but together make
    // one "é".
    QByteArray out;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text[i];
        if (c == u'"')
            break;
        // A backslash with nothing after it is copied like an ordinary character.
        if (c != u'\\' || i + 1 >= text.size()) {
            qsizetype end = i + 1;
            // Both halves of a surrogate pair are converted together; either one alone would turn
            // into a replacement character.
            if (c.isHighSurrogate() && end < text.size() && text[end].isLowSurrogate())
                ++end;
            out.append(text.sliced(i, end - i).toUtf8());
            i = end;
            continue;
        }
        const QChar e = text[i + 1];
        static constexpr std::pair<char16_t, char> kSimple[] = {
            {u'a', '\a'}, {u'b', '\b'}, {u'f', '\f'},  {u'n', '\n'}, {u'r', '\r'},
            {u't', '\t'}, {u'v', '\v'}, {u'\\', '\\'}, {u'"', '"'},  {u'\'', '\''}};
        bool done = false;
        for (const auto& [letter, byte] : kSimple) {
            if (e == letter) {
                out.append(byte);
                i += 2;
                done = true;
                break;
            }
        }
        if (done)
            continue;
        // Zero means no hexadecimal escape. When the digits are bad, control falls through to the
        // last case, which keeps the backslash and its letter.
        const int digits = e == u'x' ? 2 : e == u'u' ? 4 : e == u'U' ? 8 : 0;
        if (digits > 0) {
            if (const std::optional<char32_t> value = hexNumber(text, i + 2, digits)) {
                if (e == u'x')
                    out.append(char(*value));
                else
                    appendCodePoint(out, *value);
                i += 2 + digits;
                continue;
            }
        }
        // A first digit of at most 3 keeps the value within a byte: \101 gives 64 + 0 + 1 = 65,
        // and \377 gives 255.
        if (e >= u'0' && e <= u'3' && i + 3 < text.size() && text[i + 2] >= u'0' && text[i + 2] <= u'7' &&
            text[i + 3] >= u'0' && text[i + 3] <= u'7') {
            out.append(char((e.unicode() - u'0') * 64 + (text[i + 2].unicode() - u'0') * 8 +
                            (text[i + 3].unicode() - u'0')));
            i += 4;
            continue;
        }
        out.append(text.sliced(i, 2).toUtf8());
        i += 2;
    }
    return QString::fromUtf8(out);
}

// The value of the line's msg field (a field starts the line or follows a blank), or nothing.
std::optional<QString> messageField(QStringView line) {
    static const QString kField = QStringLiteral("msg=");
    qsizetype at = -1;
    // In "errmsg=a msg=b" the first hit follows an "r", so the search resumes one character later
    // and stops at the second. Without a match the loop leaves `at` at -1.
    for (qsizetype from = 0; (at = line.indexOf(kField, from)) >= 0; from = at + 1) {
        if (at == 0 || line[at - 1] == u' ' || line[at - 1] == u'\t')
            break;
    }
    if (at < 0)
        return std::nullopt;
    const QStringView value = line.sliced(at + kField.size());
    if (value.startsWith(u'"'))
        return unquoted(value.sliced(1));
    qsizetype end = 0;
    while (end < value.size() && value[end] != u' ' && value[end] != u'\t')
        ++end;
    return value.first(end).toString();
}

// Each run of controls and line breaks, with the blanks around it, as one space.
QString oneLine(const QString& text) {
    QString out;
    out.reserve(text.size());
    // A break is only remembered until the next character that is neither a break nor a space. For
    // "a", space, line feed, space, "b", the space already written is removed and a single one
    // added, giving "a b". A break at the start or the end adds nothing.
    bool broken = false;
    for (const QChar c : text) {
        if (breaksTheLine(c)) {
            broken = true;
            continue;
        }
        if (broken && (c == u' '))
            continue;
        if (broken) {
            while (out.endsWith(u' '))
                out.chop(1);
            if (!out.isEmpty())
                out.append(u' ');
            broken = false;
        }
        out.append(c);
    }
    return out.trimmed();
}

// The output's lines on one line each, without blanks at their ends; lines left empty are dropped.
QList<QString> shownLines(QStringView output) {
    QList<QString> lines;
    qsizetype start = 0;
    // Runs one step past the end so that a last line without a break is closed too. The empty
    // piece between \r and \n is dropped below.
    for (qsizetype i = 0; i <= output.size(); ++i) {
        if (i < output.size() && !isLineBreak(output[i]))
            continue;
        QString line = oneLine(text::trimSpacesAndTabs(output.sliced(start, i - start)).toString());
        if (!line.isEmpty())
            lines.append(std::move(line));
        start = i + 1;
    }
    return lines;
}

std::optional<QString> nonEmptyMessage(QStringView line) {
    const std::optional<QString> field = messageField(line);
    if (!field)
        return std::nullopt;
    // Emptiness is judged after cleaning, so a message holding only an escaped line feed counts as
    // none.
    QString message = oneLine(*field);
    if (message.isEmpty())
        return std::nullopt;
    return message;
}

} // namespace

QString coreTestMessage(const QByteArray& output) {
    const QString text = QString::fromUtf8(output);
    const QList<QString> lines = shownLines(text);
    // This pass covers all lines before the looser one starts, so an earlier warning that mentions
    // an error does not win over a later level=error line. A line without a usable message is
    // passed over.
    for (const QString& line : lines) {
        if (!line.contains(u"level=error") && !line.contains(u"level=fatal"))
            continue;
        if (std::optional<QString> message = nonEmptyMessage(line))
            return *message;
    }
    for (const QString& line : lines) {
        if (!line.contains(u"error", Qt::CaseInsensitive))
            continue;
        if (std::optional<QString> message = nonEmptyMessage(line))
            return *message;
        // The first line that mentions an error settles the result, even without a msg field.
        return line;
    }
    if (!lines.isEmpty())
        return lines.last();
    return i18n::localized(QStringLiteral("config.error.unknown"));
}

} // namespace tarnwick::process
