#pragma once
// Whether a process has ended, for tests that watch a program they started, or one it started.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarnwick::test {

// True once /proc has no such process or shows it as a zombie (ended; only its parent's reaping
// is left).
inline bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace tarnwick::test
