#include "common/names/ShownName.h"

namespace tarnwick::names {

namespace {

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;

bool isPrintableAscii(char16_t c) {
    return c >= 0x20 && c < 0x7F;
}

// Controls, and characters that change how the text around them is ordered or that end a line.
// Shown as their code: control pictures are missing from many fonts.
bool isChanged(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || // C0, DEL and C1 controls, NEL among them
           c == 0x061C ||                          // ARABIC LETTER MARK
           c == 0x200E || c == 0x200F ||           // LEFT-TO-RIGHT and RIGHT-TO-LEFT MARK
           (c >= 0x2028 && c <= 0x202E) ||         // line and paragraph separators, embeddings, overrides
           (c >= 0x2066 && c <= 0x2069);           // isolates
}

// Already in the shown form: one isolate around text with nothing left to change, so that a
// view handed a name another layer has shown draws it as it is.
bool isShown(const QString& name) {
    if (name.size() < 2 || name.front().unicode() != kFirstStrongIsolate ||
        name.back().unicode() != kPopDirectionalIsolate)
        return false;
    for (qsizetype i = 1; i + 1 < name.size(); ++i) {
        if (isChanged(name.at(i).unicode()))
            return false;
    }
    return true;
}

} // namespace

QString shownName(const QString& name) {
    bool plain = true;
    for (QChar c : name) {
        if (!isPrintableAscii(c.unicode())) {
            plain = false;
            break;
        }
    }
    if (plain || isShown(name))
        return name;
    QString shown;
    shown.reserve(name.size() + 2);
    shown.append(QChar(kFirstStrongIsolate));
    for (QChar c : name) {
        const char16_t u = c.unicode();
        if (isChanged(u))
            shown.append(QStringLiteral("<U+%1>").arg(uint(u), 4, 16, QLatin1Char('0')).toUpper());
        else
            shown.append(c);
    }
    shown.append(QChar(kPopDirectionalIsolate));
    return shown;
}

} // namespace tarnwick::names
