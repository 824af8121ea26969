// scripts/demo-session (what scripts/run --demo runs) with a stand-in for the tray app that starts
// the demo's core the way the app does (PID file in the runtime folder) and then ends in one of
// several ways, the abnormal ones included.
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <gtest/gtest.h>

using tarnwick::test::TempDir;

namespace {

// Gone, or a zombie whose parent has not reaped it yet.
bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace

TEST(DemoSession, TheDemoCoreIsStoppedBeforeTheFolderGoesHoweverTheAppEnded) {
    const std::pair<const char*, const char*> endings[] = {
        {"killed (a lost display)", "kill -KILL $$"},
        {"failed", "exit 3"},
        {"quit without stopping its core", "exit 0"},
    };
    for (const auto& [name, ending] : endings) {
        SCOPED_TRACE(name);
        TempDir tmp;
        const QString record = tmp.filePath("record");
        TempDir::writeFile(
            tmp.filePath("app"),
            QStringLiteral("#!/bin/bash\n"
                           "mkdir -p \"$TARNWICK_DATA_DIR/work\"\n"
                           "printf 'mixed-port: 0\\n' > \"$TARNWICK_DATA_DIR/work/config.yaml\"\n"
                           "\"$TARNWICK_DATA_DIR/core/mihomo\" -d \"$TARNWICK_DATA_DIR/work\" "
                           "-ext-ctl-unix \"$TARNWICK_RUNTIME_DIR/tarnwick.sock\" "
                           "-f \"$TARNWICK_DATA_DIR/work/config.yaml\" >/dev/null 2>&1 &\n"
                           "echo $! > \"$TARNWICK_RUNTIME_DIR/tarnwick.pid\"\n"
                           "echo $! > %1.pid\n"
                           "dirname \"$TARNWICK_DATA_DIR\" > %1.dir\n"
                           "for i in $(seq 300); do [ -S \"$TARNWICK_RUNTIME_DIR/tarnwick.sock\" ] && break; "
                           "sleep 0.1; done\n"
                           "%2\n")
                .arg(record, QString::fromLatin1(ending))
                .toUtf8());
        QFile::setPermissions(tmp.filePath("app"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess session;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tmp.path());
        session.setProcessEnvironment(env);
        session.setProcessChannelMode(QProcess::MergedChannels);
        session.start("bash",
                      {QStringLiteral(TARNWICK_SOURCE_DIR) + "/scripts/demo-session", tmp.filePath("app"),
                       tarnwick::fakecore::FakeCoreProcess::defaultExecutable()});
        ASSERT_TRUE(session.waitForFinished(60000));
        const QByteArray output = session.readAll();

        const qint64 pid = TempDir::readFile(record + ".pid").trimmed().toLongLong();
        ASSERT_GT(pid, 1) << output.toStdString();
        // At the moment the session has ended, not some time later.
        EXPECT_TRUE(processGone(pid)) << output.toStdString();
        EXPECT_TRUE(output.contains("Stopping the demo core (PID " + QByteArray::number(pid) + ")"));
        const QString demoFolder = QString::fromUtf8(TempDir::readFile(record + ".dir").trimmed());
        EXPECT_TRUE(demoFolder.startsWith(tmp.path()));
        EXPECT_FALSE(QFileInfo::exists(demoFolder));
    }
}

// Another program on the demo's port: the demo's starter profile takes the next free port, so the
// demo does not open on a port conflict that only a restart (its end) would clear.
TEST(DemoSession, ADemoPortInUseMovesTheDemoToAFreePort) {
    TempDir tmp;
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    const quint16 taken = other.serverPort();
    const QString record = tmp.filePath("record");
    TempDir::writeFile(
        tmp.filePath("app"),
        QStringLiteral("#!/bin/bash\ncp \"$TARNWICK_DATA_DIR/profiles/default.yaml\" %1.yaml\n")
            .arg(record)
            .toUtf8());
    QFile::setPermissions(tmp.filePath("app"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    env.insert("TARNWICK_DEMO_PORT", QString::number(taken));
    env.remove("TARNWICK_RESOURCES_DIR");
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start("bash", {QStringLiteral(TARNWICK_SOURCE_DIR) + "/scripts/demo-session", tmp.filePath("app"),
                           tarnwick::fakecore::FakeCoreProcess::defaultExecutable()});
    ASSERT_TRUE(session.waitForFinished(60000));
    const QString output = QString::fromUtf8(session.readAll());
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();

    const QByteArray profile = TempDir::readFile(record + ".yaml");
    const QRegularExpressionMatch port = QRegularExpression("(?m)^mixed-port: ([0-9]+)$").match(profile);
    ASSERT_TRUE(port.hasMatch()) << output.toStdString();
    const int chosen = port.captured(1).toInt();
    EXPECT_GT(chosen, taken);
    EXPECT_TRUE(output.contains(
        QStringLiteral("Port %1 is in use by another program: the demo's core listens on port %2")
            .arg(taken)
            .arg(chosen)))
        << output.toStdString();
    // The starter profile, with only its port changed.
    QByteArray starter = TempDir::readFile(QStringLiteral(TARNWICK_SOURCE_DIR) + "/resources/default.yaml");
    starter.replace("\nmixed-port: 17890\n", "\nmixed-port: " + QByteArray::number(chosen) + "\n");
    EXPECT_EQ(profile, starter);
}
