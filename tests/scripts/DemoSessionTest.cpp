// scripts/demo-session (what scripts/run --demo runs) with a stand-in for the tray app that starts
// the demo's core the way the app does (PID file in the runtime folder) and then ends in one of
// several ways, the abnormal ones included.
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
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
