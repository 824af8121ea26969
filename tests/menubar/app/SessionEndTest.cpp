// The program itself when its session ends under it: the display or the session bus goes away.
// Either end is a quit: the core is stopped and the system proxy the app set is turned off before
// the process ends. The desktop's proxy is GNOME's, kept in a keyfile of the test's own; the core
// is fakecore; the app has a bus of its own.
#include "tests/support/PrivateBus.h"
#include "tests/support/ProcessGone.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using tarnwick::test::PrivateBus;
using tarnwick::test::TempDir;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

using tarnwick::test::processGone;

// An X server of the test's own, on a display number it picks itself.
class OwnDisplay {
public:
    OwnDisplay() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty())
            return;
        server_.start(program, {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
        if (!server_.waitForStarted(10000))
            return;
        QByteArray out;
        const QDeadlineTimer deadline(20000);
        while (!out.contains('\n') && !deadline.hasExpired() && server_.waitForReadyRead(1000))
            out += server_.readAllStandardOutput();
        const QByteArray number = out.left(out.indexOf('\n')).trimmed();
        if (!number.isEmpty())
            name_ = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~OwnDisplay() { end(); }
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;

    bool isRunning() const { return !name_.isEmpty(); }
    const QString& name() const { return name_; }
    // As a logout ends it.
    void end() {
        if (server_.state() == QProcess::NotRunning)
            return;
        server_.kill();
        server_.waitForFinished(5000);
    }

private:
    QProcess server_;
    QString name_;
};

class SessionEnd : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR") + "/bin/Tarnwick";
        ASSERT_TRUE(QFileInfo(program_).isExecutable()) << program_.toStdString();
        if (!bus.isRunning())
            GTEST_SKIP() << "dbus-daemon could not be started";
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty() ||
            !gsettings({"list-keys", "org.gnome.system.proxy"}))
            GTEST_SKIP() << "no gsettings with GNOME's proxy schema";

        QDir().mkpath(data("core"));
        ASSERT_TRUE(
            QFile::copy(tarnwick::fakecore::FakeCoreProcess::defaultExecutable(), data("core/mihomo")));
        QFile::setPermissions(data("core/mihomo"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port_ = probe.serverPort();
        probe.close();
        TempDir::writeFile(data("profiles/default.yaml"), QStringLiteral("mixed-port: %1\n"
                                                                         "mode: rule\n"
                                                                         "rules:\n"
                                                                         "  - MATCH,DIRECT\n")
                                                              .arg(port_)
                                                              .toUtf8());
        // The system proxy was on when the app last ran: it is set again once the core answers.
        TempDir::writeFile(data("app-settings.json"), R"({"systemProxyEnabled": true})");
    }

    void TearDown() override {
        // Whatever the app left behind ends with the test.
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        if (leftCore_ > 1 && !processGone(leftCore_))
            ::kill(static_cast<pid_t>(leftCore_), SIGKILL);
    }

    QString data(const QString& relative) const { return home.filePath("data/tarnwick/" + relative); }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath("config"));
        env.insert("XDG_DATA_HOME", home.filePath("share"));
        env.insert("XDG_CACHE_HOME", home.filePath("cache"));
        env.insert("XDG_RUNTIME_DIR", home.path());
        env.insert("TARNWICK_DATA_DIR", home.filePath("data/tarnwick"));
        env.insert("TARNWICK_RUNTIME_DIR", home.filePath("run"));
        env.insert("TARNWICK_HELPER_TEST_UID", QString::number(::getuid()));
        env.insert("TARNWICK_HELPER_PATH", home.filePath("no-helper"));
        env.insert("TARNWICK_HELPER_SOCKET", home.filePath("no-helper.sock"));
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        env.insert("XDG_CURRENT_DESKTOP", "GNOME");
        env.insert("GSETTINGS_BACKEND", "keyfile");
        env.insert("LANGUAGE", "en");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        return env;
    }

    // gsettings over the test's keyfile; the output when it succeeded.
    std::optional<QString> gsettings(const QStringList& arguments) const {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("gsettings"), arguments);
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    QString proxyMode() const {
        return gsettings({"get", "org.gnome.system.proxy", "mode"}).value_or(QStringLiteral("unreadable"));
    }
    QString proxyPort() const {
        return gsettings({"get", "org.gnome.system.proxy.http", "port"}).value_or(QString());
    }
    qint64 corePid() const {
        return TempDir::readFile(home.filePath("run/tarnwick.pid")).trimmed().toLongLong();
    }

    // Starts the app and waits until its core runs and the system proxy points at it.
    void startApp(const QProcessEnvironment& env) {
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(program_, QStringList());
        ASSERT_TRUE(app.waitForStarted(10000));
        ASSERT_TRUE(waitFor(
            [&] {
                return app.state() == QProcess::Running && corePid() > 1 && !processGone(corePid()) &&
                       proxyMode() == "'manual'" && proxyPort() == QString::number(port_);
            },
            60s))
            << "mode " << proxyMode().toStdString() << ", port " << proxyPort().toStdString() << "\n"
            << app.readAll().toStdString();
        leftCore_ = corePid();
    }

    // The app ends by itself, with its core, and the proxy it set is off.
    void expectAQuit() {
        const bool ended = app.waitForFinished(40000);
        const QString output = QString::fromUtf8(app.readAll());
        EXPECT_TRUE(ended) << "the app did not end\n" << output.toStdString();
        EXPECT_TRUE(waitFor([&] { return processGone(leftCore_); }, 10s)) << "the core was left running";
        EXPECT_EQ(proxyMode(), "'none'") << output.toStdString();
    }

    TempDir home;
    PrivateBus bus;
    QProcess app;
    QString program_;
    int port_ = 0;
    qint64 leftCore_ = 0;
};

TEST_F(SessionEnd, TheDisplaysEndIsAQuit) {
    OwnDisplay display;
    if (!display.isRunning())
        GTEST_SKIP() << "no Xvfb";
    QProcessEnvironment env = environment();
    env.insert("DISPLAY", display.name());
    env.insert("QT_QPA_PLATFORM", "xcb");
    // Under AddressSanitizer: libxkbcommon-x11, as Qt's xcb plugin opens the display, hands
    // strndup a name that ends at its buffer's last byte, which the strict string check reads
    // as an overflow. The library's, not ours: only that check is relaxed for this app.
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS"))
                                                       .replace(QStringLiteral("strict_string_checks=1"),
                                                                QStringLiteral("strict_string_checks=0")));
    startApp(env);
    display.end();
    expectAQuit();
}

TEST_F(SessionEnd, TheSessionBussEndIsAQuit) {
    QProcessEnvironment env = environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    startApp(env);
    bus.end();
    expectAQuit();
}

} // namespace
