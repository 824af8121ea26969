// scripts/demo-session (what scripts/run --demo runs) with a stand-in for the tray app that starts
// the demo's core the way the app does (PID file in the runtime folder) and then ends in one of
// several ways, the abnormal ones included.
#include "tests/support/PrivateBus.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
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
using tarnwick::test::processGone;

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

namespace {

struct DemoRun {
    int exitCode = -1;
    QString output;
};

// Runs scripts/demo-session with `app` as the tray app and `env` over the test's environment.
DemoRun runDemoSession(const TempDir& tmp, const QString& app, const QProcessEnvironment& extra) {
    QProcess session;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    env.remove("TARNWICK_RESOURCES_DIR");
    env.remove("TARNWICK_DEMO_PORT");
    // No bus unless the case brings one: the shared session bus is no part of these cases.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert(extra);
    session.setProcessEnvironment(env);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start("bash", {QStringLiteral(TARNWICK_SOURCE_DIR) + "/scripts/demo-session", app,
                           tarnwick::fakecore::FakeCoreProcess::defaultExecutable()});
    if (!session.waitForFinished(60000))
        return {};
    return {session.exitCode(), QString::fromUtf8(session.readAll())};
}

// A tray app stand-in that keeps the demo's profile and ends.
QString profileCopyingApp(const TempDir& tmp, const QString& record) {
    TempDir::writeFile(
        tmp.filePath("app"),
        QStringLiteral("#!/bin/bash\ncp \"$TARNWICK_DATA_DIR/profiles/default.yaml\" %1.yaml\n")
            .arg(record)
            .toUtf8());
    QFile::setPermissions(tmp.filePath("app"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return tmp.filePath("app");
}

} // namespace

// The starter profile always goes in with the demo's port, and the port is always printed: the
// one asked for when it is free, the next free one when another program holds it (a port conflict
// only a restart clears would end the demo).
TEST(DemoSession, TheStarterProfileGetsTheDemoPortAndThePortIsPrinted) {
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken ? "asked-for port taken" : "asked-for port free");
        TempDir tmp;
        QTcpServer other;
        ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
        const quint16 asked = other.serverPort();
        if (!taken)
            other.close();
        const QString record = tmp.filePath("record");
        QProcessEnvironment env;
        env.insert("TARNWICK_DEMO_PORT", QString::number(asked));
        const DemoRun run = runDemoSession(tmp, profileCopyingApp(tmp, record), env);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();

        const QByteArray profile = TempDir::readFile(record + ".yaml");
        const QRegularExpressionMatch port = QRegularExpression("(?m)^mixed-port: ([0-9]+)$").match(profile);
        ASSERT_TRUE(port.hasMatch()) << run.output.toStdString();
        const int chosen = port.captured(1).toInt();
        if (taken) {
            EXPECT_GT(chosen, asked);
            EXPECT_TRUE(run.output.contains(
                QStringLiteral("Port %1 is in use by another program: the demo's core listens on port %2")
                    .arg(asked)
                    .arg(chosen)))
                << run.output.toStdString();
        } else {
            EXPECT_EQ(chosen, asked);
            EXPECT_TRUE(run.output.contains(QStringLiteral("The demo's core listens on port %1").arg(asked)))
                << run.output.toStdString();
        }
        // The starter profile, with only its port changed.
        QByteArray starter =
            TempDir::readFile(QStringLiteral(TARNWICK_SOURCE_DIR) + "/resources/default.yaml");
        starter.replace("\nmixed-port: 17890\n", "\nmixed-port: " + QByteArray::number(chosen) + "\n");
        EXPECT_EQ(profile, starter);
    }
}

// The user's own Tarnwick holds the session's instance name: the demo says whose it is and what
// to do, and starts nothing.
TEST(DemoSession, ARunningTarnwickIsNamedAndTheDemoDoesNotStart) {
    tarnwick::test::PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    QDBusConnection running = bus.connect(QStringLiteral("running-tarnwick"));
    ASSERT_TRUE(running.registerService(QStringLiteral("app.tarnwick")));
    TempDir tmp;
    const QString record = tmp.filePath("record");
    QProcessEnvironment env;
    env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const DemoRun run = runDemoSession(tmp, profileCopyingApp(tmp, record), env);

    EXPECT_EQ(run.exitCode, 1) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(
        QStringLiteral("Tarnwick is already running (process %1)").arg(QCoreApplication::applicationPid())))
        << run.output.toStdString();
    EXPECT_TRUE(run.output.contains("Quit the running Tarnwick (tray menu → Quit) to start the demo."))
        << run.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(record + ".yaml"));
    EXPECT_TRUE(QDir(tmp.path()).entryList({"tarnwick-demo.*"}, QDir::AllEntries | QDir::Hidden).isEmpty());

    // Once it has quit, the demo starts.
    running.unregisterService(QStringLiteral("app.tarnwick"));
    const DemoRun after = runDemoSession(tmp, profileCopyingApp(tmp, record), env);
    EXPECT_EQ(after.exitCode, 0) << after.output.toStdString();
    EXPECT_TRUE(QFileInfo::exists(record + ".yaml"));
}

// The language line names the language the app will use, read from the environment as the app
// reads it (the demo's settings are new, so the system's language applies).
TEST(DemoSession, TheLanguageLineNamesTheLanguageTheAppWillUse) {
    const struct {
        const char* language;
        const char* all;
        const char* lang;
        const char* expected;
    } cases[] = {
        {"", "", "zh_CN.UTF-8", "Interface language: Chinese, the system's (zh_CN.UTF-8)"},
        {"zh_CN:en", "", "C.UTF-8", "Interface language: Chinese, the system's (zh_CN)"},
        {"", "", "en_GB.UTF-8", "Interface language: English, the system's (en_GB.UTF-8)"},
        {"", "C.UTF-8", "zh_CN.UTF-8", "Interface language: English, the system's (C.UTF-8)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.all + " / " + c.lang);
        TempDir tmp;
        QProcessEnvironment env;
        env.insert("LANGUAGE", c.language);
        env.insert("LC_ALL", c.all);
        env.insert("LC_MESSAGES", "");
        env.insert("LANG", c.lang);
        const DemoRun run = runDemoSession(tmp, profileCopyingApp(tmp, tmp.filePath("record")), env);
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains(c.expected)) << run.output.toStdString();
    }
}
