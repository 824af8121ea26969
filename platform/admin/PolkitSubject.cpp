#include "platform/admin/PolkitSubject.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace tarnwick::platform {

QString polkitProcessSubject(qint64 pid, const QByteArray& stat, uint uid) {
    // The program's name (field 2) is in parentheses and may hold spaces and ')' itself.
    const qsizetype close = stat.lastIndexOf(')');
    const QList<QByteArray> fields = close < 0 ? QList<QByteArray>() : stat.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    const QString id = QString::number(pid);
    if (fields.size() < 20)
        return id;
    return id + ',' + QString::fromLatin1(fields[19]) + ',' + QString::number(uid);
}

QString polkitSubjectOfThisProcess() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    QByteArray line;
    if (stat.open(QIODevice::ReadOnly))
        line = stat.read(4096);
    return polkitProcessSubject(QCoreApplication::applicationPid(), line, ::getuid());
}

} // namespace tarnwick::platform
