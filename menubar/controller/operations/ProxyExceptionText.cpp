#include "menubar/controller/operations/ProxyExceptionText.h"

#include <QRegularExpression>

namespace tarnwick::controller {

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString trimBlanks(const QString& piece) {
    qsizetype begin = 0;
    qsizetype end = piece.size();
    while (begin < end && isBlank(piece.at(begin)))
        ++begin;
    while (end > begin && isBlank(piece.at(end - 1)))
        --end;
    return piece.mid(begin, end - begin);
}

} // namespace

QStringList defaultProxyExceptions() {
    return {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("*.local")};
}

QStringList parseProxyExceptions(const QString& text) {
    QStringList out;
    // One host per line is how people type a list, so a line break separates like a comma.
    static const QRegularExpression separators(QStringLiteral("[,\\r\\n]"));
    for (const QString& piece : text.split(separators)) {
        const QString trimmed = trimBlanks(piece);
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

QString joinProxyExceptions(const QStringList& exceptions) {
    return exceptions.join(QStringLiteral(", "));
}

} // namespace tarnwick::controller
