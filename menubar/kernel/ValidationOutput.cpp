/*
 * Picks one message out of the core's log text in two passes: first forwards for a quoted error
 * message, then backwards for any text at all.
 */
#include "menubar/kernel/ValidationOutput.h"

#include <QStringList>

namespace tarnwick::kernel {

QString parseValidationError(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'));
    const QString marker = QStringLiteral("msg=\"");
    for (const QString& line : lines) {
        if (!line.contains(QStringLiteral("level=error")) && !line.contains(QStringLiteral("level=fatal")))
            continue;
        const qsizetype start = line.indexOf(marker);
        if (start < 0)
            continue;
        // Skips the five characters of the marker: in level=error msg="x" the marker starts at 12,
        // the text at 17, and the closing quote is at 18.
        const qsizetype from = start + marker.size();
        const qsizetype end = line.indexOf(QLatin1Char('"'), from);
        if (end < 0)
            continue;
        return line.mid(from, end - from);
    }
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString trimmed = it->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return QStringLiteral("未知配置错误");
}

} // namespace tarnwick::kernel
