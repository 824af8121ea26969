/*
 * Turns the bypass list typed by the user into single hosts and back into text, and finds the
 * first entry that is no host pattern. For plain hosts, joined text parses back into the same
 * list, because the parser splits at the comma and trims the blank after it.
 */
#include "menubar/controller/operations/ProxyExceptionText.h"

#include "common/helperproto/HostPattern.h"
#include "common/text/BlankTrim.h"

#include <QRegularExpression>

namespace tarnwick::controller {

QStringList defaultProxyExceptions() {
    return {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("*.local")};
}

QStringList parseProxyExceptions(const QString& text) {
    QStringList out;
    // One host per line is how people type a list, so a line break separates like a comma.
    static const QRegularExpression separators(QStringLiteral("[,\\r\\n]"));
    for (const QString& piece : text.split(separators)) {
        const QString trimmed = text::trimSpacesAndTabs(piece).toString();
        // Doubled or trailing separators leave empty pieces: "localhost,, *.local" and a line
        // break give two hosts, not four.
        if (!trimmed.isEmpty())
            out.append(trimmed);
    }
    return out;
}

std::optional<QString> firstRefusedProxyException(const QStringList& exceptions) {
    for (const QString& exception : exceptions) {
        if (!helperproto::isHostPattern(exception.toStdString()))
            return exception;
    }
    return std::nullopt;
}

QString joinProxyExceptions(const QStringList& exceptions) {
    return exceptions.join(QStringLiteral(", "));
}

} // namespace tarnwick::controller
