/*
 * Starts a dbus-daemon as a child process, takes the bus address from its standard output and
 * opens named client connections to it. An empty address marks a failed start. The destructor
 * drops the connections by name before it kills the daemon.
 */
#include "tests/support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QUuid>

namespace tarnwick::test {

PrivateBus::PrivateBus(const QString& dataHome) {
    daemon_.setProgram(QStringLiteral("dbus-daemon"));
    if (!dataHome.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        daemon_.setProcessEnvironment(environment);
    }
    // Without forking, the daemon stays the child that QProcess can kill; its address goes to
    // descriptor 1, standard output.
    daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                          QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    daemon_.start();
    if (!daemon_.waitForStarted(5000))
        return;
    const QDeadlineTimer deadline(10000);
    QByteArray out;
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (!daemon_.waitForReadyRead(int(deadline.remainingTime())))
            break;
        out += daemon_.readAllStandardOutput();
    }
    // Without a newline, indexOf gives -1 and left gives nothing, so a partial address is never
    // used.
    address_ = QString::fromUtf8(out.left(out.indexOf('\n'))).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const QString& name : connections_)
        QDBusConnection::disconnectFromBus(name);
    end();
}

void PrivateBus::end() {
    // Lets the destructor run after a test has already called end.
    if (daemon_.state() == QProcess::NotRunning)
        return;
    daemon_.kill();
    daemon_.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString& connectionName) {
    // Names are per process: make them unique in case two buses live in one test.
    const QString name = connectionName + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
    connections_.append(name);
    return QDBusConnection::connectToBus(address_, name);
}

} // namespace tarnwick::test
