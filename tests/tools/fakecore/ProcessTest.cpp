// fakecore as a process: command line, validation runs, ports, start-up and shutdown.
#include "FakeCoreFixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

using namespace tarnwick::fakecore;
using namespace tarnwick::fakecore::test;

namespace {

// output holds standard output and standard error in one text.
struct RunResult {
    int exitCode = -1;
    QString output;
};

// Runs fakecore to its end, as the validation of the core's configuration does.
RunResult runToEnd(const QStringList& args) {
    // Merged channels let the tests search one text, whichever stream a line was written to. A
    // timeout is recorded as a failure, but a result is still returned.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(FakeCoreProcess::defaultExecutable(), args);
    EXPECT_TRUE(p.waitForFinished(15000));
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// The message the app's validation parsing finds: the text after the first msg=" on a
// level=error or level=fatal line, up to the next double quote.
std::string validationMessage(const QString& output) {
    // Lines without a complete msg="..." are skipped and the search goes on; with no match the
    // result is empty.
    for (const QString& line : output.split('\n')) {
        if (!line.contains("level=error") && !line.contains("level=fatal"))
            continue;
        // The start mark is five characters long, hence the + 5 below: in msg="abc" with start 0,
        // the text begins at 5, the closing quote is at 8 and the length is 3.
        const int start = line.indexOf("msg=\"");
        if (start < 0)
            continue;
        const int end = line.indexOf('"', start + 5);
        if (end >= 0)
            return line.mid(start + 5, end - start - 5).toStdString();
    }
    return {};
}

// Adds nothing to the fixture; it gives these tests their suite name.
class FakeCoreRun : public FakeCoreFixture {};

} // namespace

TEST_F(FakeCoreRun, ValidationOfAGoodFileSucceeds) {
    // Validation runs go through runToEnd, so core stays null and only the folder of the fixture
    // is used.
    const QString config = dir.filePath("good.yaml");
    ::tarnwick::test::TempDir::writeFile(config, kProfile);
    const RunResult r = runToEnd({"-d", dir.path(), "-t", "-f", config});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains("configuration file " + config + " test is successful"))
        << r.output.toStdString();
    EXPECT_FALSE(r.output.contains("test failed"));
}

TEST_F(FakeCoreRun, ValidationOfBrokenFilesFailsWithAnErrorLine) {
    // An empty message stands for the one case whose text contains the file path, which is known
    // only at run time.
    struct Case {
        const char* name;
        QByteArray yaml;
        std::string message;
    };
    const Case cases[] = {
        {"yaml syntax", "mixed-port: 7890\nproxies:\n  - {name: a\n  bad\n",
         "yaml: line 5: did not find expected ',' or '}'"},
        {"unknown group member", "proxy-groups:\n  - {name: G, type: select, proxies: [x]}\n",
         "proxy group[0]: G: 'x' not found"},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name becomes part of the file name, with spaces turned into hyphens:
        // broken-yaml-syntax.yaml.
        const QString config = dir.filePath(QString("broken-%1.yaml").arg(c.name).replace(' ', '-'));
        ::tarnwick::test::TempDir::writeFile(config, c.yaml);
        const RunResult r = runToEnd({"-d", dir.path(), "-t", "-f", config});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.output.contains("configuration file " + config + " test failed"))
            << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(" level=error msg=\"")) << r.output.toStdString();
        if (!c.message.empty())
            EXPECT_EQ(validationMessage(r.output), c.message);
        else
            EXPECT_EQ(validationMessage(r.output),
                      "configuration file " + config.toStdString() + " is empty");
    }
}

TEST_F(FakeCoreRun, MissingConfigFileIsCreatedWithAMixedPort) {
    // The file is deliberately not written first. The run must create it, with no line feed at its
    // end, and then accept it.
    const QString config = dir.filePath("fresh.yaml");
    const RunResult r = runToEnd({"-d", dir.path(), "-t", "-f", config});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.output.contains("Can't find config, create a initial config file"));
    EXPECT_EQ(::tarnwick::test::TempDir::readFile(config), "mixed-port: 7890");
}

TEST_F(FakeCoreRun, UnusableProfileEndsTheCoreWithAFatalLine) {
    FakeCoreOptions options;
    options.configText = "rules:\n  - MATCH,Nowhere\n";
    // The core exits before it has a socket, so start must not wait for one.
    options.waitForSocket = false;
    startCore(options);
    // The exit code and the full output are only meaningful once the process has ended.
    ASSERT_TRUE(core->waitForExit());
    EXPECT_EQ(core->exitCode(), 1);
    EXPECT_EQ(validationMessage(QString::fromUtf8(core->output())),
              "Parse config error: rules[0] [MATCH,Nowhere] error: proxy [Nowhere] not found");
    EXPECT_FALSE(QFileInfo::exists(core->socketPath()));
}

TEST_F(FakeCoreRun, TakenMixedPortLogsTheCoreErrorAndKeepsRunning) {
    // Port 0 lets the system pick a free port. holder keeps it for the whole test, so each attempt
    // of the core to bind it fails.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString port = QString::number(holder.serverPort());
    QByteArray profile = kProfile;
    profile.replace("mixed-port: 0", "mixed-port: " + port.toUtf8());
    startCore(profile);

    const QByteArray line =
        "level=error msg=\"Start Mixed(http+socks) server error: listen tcp 127.0.0.1:" + port.toUtf8() +
        ": bind: address already in use\"\n";
    EXPECT_TRUE(core->waitForOutput(line)) << core->output().toStdString();
    EXPECT_TRUE(core->isRunning());
    // The default of -1 tells a missing key from a reported 0, which here means that nothing is
    // listening.
    EXPECT_EQ(getJson("/configs").value("mixed-port").toInt(-1), 0);

    // A PATCH that cannot bind still answers 204 and logs the line again.
    EXPECT_EQ(call("PATCH", "/configs", R"({"port":)" + port.toStdString() + "}").status, 204);
    // The log line comes through the process output, apart from the HTTP reply, so the test waits
    // for it.
    EXPECT_TRUE(core->waitForOutput("Start HTTP server error: listen tcp 127.0.0.1:" + port.toUtf8()));
    EXPECT_EQ(getJson("/configs").value("port").toInt(-1), 0);
}

TEST_F(FakeCoreRun, FreeMixedPortIsHeldAndRefusesTraffic) {
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    QByteArray profile = kProfile;
    profile.replace("mixed-port: 0", "mixed-port: " + QByteArray::number(port));
    startCore(profile);
    ASSERT_TRUE(
        core->waitForOutput("Mixed(http+socks) proxy listening at: 127.0.0.1:" + QByteArray::number(port)))
        << core->output().toStdString();
    EXPECT_EQ(getJson("/configs").value("mixed-port").toInt(), port);
    // A second listener must fail, which shows that the core really holds the port and does not
    // just log it.
    QTcpServer second;
    EXPECT_FALSE(second.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));

    // The final check accepts a socket that is already unconnected, since waitForDisconnected
    // returns false in that state.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    ASSERT_TRUE(client.waitForConnected(5000));
    // Never a proxy: the connection is dropped at once.
    EXPECT_TRUE(client.state() == QAbstractSocket::UnconnectedState || client.waitForDisconnected(5000));
}

TEST_F(FakeCoreRun, ReloadOnlyMovesPortsWhenForced) {
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    startCore();
    // In the raw string \n stays a backslash and an n, which JSON decodes to a line feed, so the
    // payload becomes two YAML lines.
    const std::string body = R"({"payload":"mixed-port: )" + std::to_string(port) + R"(\nmode: global\n"})";
    // Without force the mode changes, but mixed-port keeps the 0 of the running profile. The same
    // body with force=true then moves the port.
    EXPECT_EQ(call("PUT", "/configs", body).status, 204);
    QJsonObject configs = getJson("/configs");
    EXPECT_EQ(configs.value("mixed-port").toInt(-1), 0);
    EXPECT_EQ(configs.value("mode").toString(), "global");
    EXPECT_EQ(call("PUT", "/configs?force=true", body).status, 204);
    EXPECT_EQ(getJson("/configs").value("mixed-port").toInt(-1), port);
}

TEST_F(FakeCoreRun, SigtermEndsCleanlyAndRemovesTheSocket) {
    startCore();
    EXPECT_TRUE(QFileInfo(core->socketPath()).exists());
    // On Linux, connecting to a Unix socket needs write permission on its file, so this bit lets
    // other users reach the core.
    EXPECT_EQ(QFileInfo(core->socketPath()).permissions() & QFile::WriteOther, QFile::WriteOther);
    EXPECT_TRUE(core->output().contains(
        "level=info msg=\"RESTful API unix listening at: " + core->socketPath().toUtf8() + "\""));
    EXPECT_EQ(core->stop(), 0);
    // NormalExit shows that the process ended by itself after the signal and was not killed.
    EXPECT_EQ(core->exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFileInfo::exists(core->socketPath()));
    EXPECT_TRUE(core->output().contains("level=warning msg=\"Mihomo shutting down\""));
}

TEST_F(FakeCoreRun, CoreThatIgnoresSigtermNeedsAKill) {
    startCore(kProfile, {{"FAKECORE_IGNORE_SIGTERM", "1"}});
    ::kill(static_cast<pid_t>(core->pid()), SIGTERM);
    // The core reads its signals on its event loop, where the SIGTERM waits from the kill on: it
    // has been read before a request sent afterwards is answered, so an answer means it was ignored.
    EXPECT_EQ(get("/version").status, 200);
    EXPECT_TRUE(core->isRunning());
    // The short wait runs out because SIGTERM is ignored, and stop then has to kill the process.
    // QProcess reports an end by signal as CrashExit.
    core->stop(std::chrono::milliseconds(100));
    EXPECT_FALSE(core->isRunning());
    EXPECT_EQ(core->exitStatus(), QProcess::CrashExit);
}

TEST_F(FakeCoreRun, CoreEndsWithTheProcessItWasToldToFollow) {
    // The owner is not the core's parent, like a test whose code started the core through a helper.
    QProcess owner;
    owner.start("sleep", {"60"});
    ASSERT_TRUE(owner.waitForStarted());
    const QString ownerPid = QString::number(owner.processId()); // 0 once it has ended
    // With SIGTERM ignored as well, the exit code 0 below must come from the end of the owner and
    // not from that signal.
    startCore(kProfile, {{"FAKECORE_IGNORE_SIGTERM", "1"}, {"FAKECORE_EXIT_WITH", ownerPid}});
    EXPECT_EQ(get("/version").status, 200);
    owner.kill();
    // Waiting also reaps the killed child; until then its process id would still exist.
    ASSERT_TRUE(owner.waitForFinished());
    ASSERT_TRUE(core->waitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(core->exitCode(), 0);
    EXPECT_TRUE(core->output().contains("fakecore: process " + ownerPid.toUtf8() + " ended"));

    // An owner gone before the start: the core does not start at all.
    FakeCoreOptions options;
    options.configText = kProfile;
    options.environment = {{"FAKECORE_EXIT_WITH", ownerPid}};
    options.waitForSocket = false;
    // Replaces the first core, so the output read below belongs to the second one alone.
    startCore(options);
    ASSERT_TRUE(core->waitForExit(std::chrono::seconds(10)));
    EXPECT_EQ(core->exitCode(), 0);
    EXPECT_TRUE(core->output().contains("fakecore: process " + ownerPid.toUtf8() + " ended"));
    // The missing line shows that the core ended before it opened its API.
    EXPECT_FALSE(core->output().contains("RESTful API"));
}

TEST_F(FakeCoreRun, RefusedSocketIsLoggedAndTheCoreRuns) {
    FakeCoreOptions options;
    options.configText = kProfile;
    options.environment = {{"FAKECORE_NO_SOCKET", "1"}};
    // No socket will appear, so start must not wait for one; the log lines show the progress
    // instead.
    options.waitForSocket = false;
    startCore(options);
    EXPECT_TRUE(core->waitForOutput("level=error msg=\"External controller unix listen error: listen unix " +
                                    core->socketPath().toUtf8() + ": bind: permission denied\""));
    EXPECT_TRUE(core->waitForOutput("Initial configuration complete"));
    EXPECT_TRUE(core->isRunning());
    EXPECT_FALSE(QFileInfo::exists(core->socketPath()));
}

TEST_F(FakeCoreRun, EarlyRequestsSeeTheStartupWindow) {
    // The profile asks for global, so the mode "rule" read during the delay cannot have come from
    // it.
    QByteArray profile = kProfile;
    profile.replace("mode: rule", "mode: global");
    startCore(profile, {{"FAKECORE_STARTUP_DELAY_MS", "3000"}});
    // Whole bodies are compared because the empty forms differ: an empty object, null and an empty
    // array. All of these requests must be answered within the 3000 ms delay.
    EXPECT_EQ(get("/proxies").body, "{\"proxies\":{}}\n");
    EXPECT_EQ(get("/group").body, "{\"proxies\":null}\n");
    EXPECT_EQ(get("/providers/proxies").body, "{\"providers\":null}\n");
    EXPECT_EQ(get("/rules").body, "{\"rules\":[]}\n");
    EXPECT_EQ(getJson("/configs").value("mode").toString(), "rule");
    // From this line on the profile is in effect, so the same endpoints must now show its content.
    ASSERT_TRUE(core->waitForOutput("Initial configuration complete"));
    EXPECT_TRUE(getJson("/proxies").value("proxies").toObject().contains("GLOBAL"));
    EXPECT_EQ(getJson("/configs").value("mode").toString(), "global");
}

TEST_F(FakeCoreRun, VersionFlagAndUnknownFlags) {
    const RunResult v = runToEnd({"-v"});
    EXPECT_EQ(v.exitCode, 0);
    // Only the start is compared; the rest of the line is left open.
    EXPECT_TRUE(v.output.startsWith("Mihomo Meta v1.19.2 linux ")) << v.output.toStdString();

    FakeCoreOptions options;
    options.configText = kProfile;
    // Arguments the core does not know must not stop it from starting and answering.
    options.extraArguments = {"-m", "--unknown-flag", "value"};
    startCore(options);
    EXPECT_EQ(get("/version").status, 200);
}

TEST_F(FakeCoreRun, QuietProfileStartsWithoutTheListeningLine) {
    // At log-level warning the core prints no info lines; the launcher still sees the socket.
    startCore("mixed-port: 0\nlog-level: warning\n");
    EXPECT_FALSE(core->output().contains("RESTful API unix listening at"));
    EXPECT_TRUE(QFileInfo::exists(core->socketPath()));
    EXPECT_EQ(core->stop(), 0);
}
