/*
 * Sets up a KernelManager in a temporary folder, with shell scripts standing in for the core,
 * pkexec and setpriv. The scripts append their arguments to log files, which recordedCalls turns
 * back into lists. A test installs a core, calls makeManager, then starts the core and waits on
 * the event loop for the real process to catch up. The destructor kills a core that the PID file
 * still names.
 */
#include "tests/menubar/core/CoreTestSupport.h"

#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/PidFile.h"
#include "menubar/core/ShellQuote.h"
#include "platform/admin/PkexecRunner.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <csignal>

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tarnwick::test {

using core::shellQuote;

CoreTest::CoreTest() {
    dir.redirectAppFolders();
    data = dir.filePath("data");
    work = data + "/work";
    logs = data + "/logs";
    core = data + "/core/mihomo";
    config = work + "/config.yaml";
    socket = dir.filePath("run/tarnwick.sock");
    pidFile = dir.filePath("run/tarnwick.pid");
    coreArgsLog = dir.filePath("core-args.log");
    pkexecLog = dir.filePath("pkexec.log");
    setprivLog = dir.filePath("setpriv.log");
    helperPath = dir.filePath("helper/com.tarnwick.helper");
    helperSocket = dir.filePath("helper/helper.sock");
    for (const QString& folder :
         {work, logs, data + "/core", dir.filePath("run"), dir.filePath("helper"), dir.filePath("tools")})
        QDir().mkpath(folder);
    TempDir::writeFile(config, "mixed-port: 0\nlog-level: info\nmode: rule\nrules:\n  - MATCH,DIRECT\n");

    // pkexec runs what it is given, as the test user; a file "pkexec-status" makes it answer
    // with that status instead (126: the prompt was dismissed).
    writeExecutable(dir.filePath("tools/pkexec"),
                    QStringLiteral("#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo @@; } >> %1\n"
                                   "if [ -f %2 ]; then exit \"$(cat %2)\"; fi\nexec \"$@\"\n")
                        .arg(shellQuote(pkexecLog), shellQuote(dir.filePath("pkexec-status"))));
    // setpriv records its options and runs the command after "--" unchanged.
    writeExecutable(
        dir.filePath("tools/setpriv"),
        QStringLiteral("#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo @@; } >> %1\n"
                       "while [ $# -gt 0 ] && [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n")
            .arg(shellQuote(setprivLog)));
}

CoreTest::~CoreTest() {
    // No core outlives its test, whatever the test left behind.
    if (manager) {
        // The PID file may be stale and its number reused by another process, hence the identity
        // check. SIGKILL also ends a fakecore told to ignore SIGTERM.
        if (const auto pid = manager->readPID(); pid && core::isCoreProcess(*pid, manager->identity()))
            ::kill(*pid, SIGKILL);
        manager.reset();
    }
}

core::KernelManagerOptions CoreTest::options() const {
    core::KernelManagerOptions o;
    o.pidFile = pidFile;
    o.validationWorkDirectory = work;
    o.identity.addExecutable(core);
    o.identity.addSocketPath(socket);
    o.setprivPath = dir.filePath("tools/setpriv");
    // Copied now, not read later: a test sets secret before it calls options or makeManager, and a
    // later change does not reach the manager.
    const std::optional<QString> currentSecret = secret;
    o.currentSecret = [currentSecret] { return currentSecret; };
    return o;
}

core::KernelManager& CoreTest::makeManager(async::Clock& clock, core::KernelManagerOptions opts) {
    // An empty pidFile counts as no options given, and the whole of opts is then replaced. Custom
    // options therefore start from options().
    if (opts.pidFile.isEmpty())
        opts = options();
    manager.reset(); // before the services it uses
    helper = std::make_unique<core::HelperManager>(helperPath, helperSocket);
    sudo = std::make_unique<core::SudoCommandRunner>(
        std::make_shared<platform::PkexecRunner>(dir.filePath("tools/pkexec")));
    manager = std::make_unique<core::KernelManager>(std::move(opts), *helper, *sudo, bus, clock);
    return *manager;
}

void CoreTest::installHelperFile() {
    TempDir::writeFile(helperPath, "#!/bin/sh\n");
}

void CoreTest::writeExecutable(const QString& path, const QString& text) {
    TempDir::writeFile(path, text.toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void CoreTest::installFakecore(const QStringList& environment) {
    installFakecoreAt(core, environment);
}

void CoreTest::installFakecoreAt(const QString& path, const QStringList& environment) {
    QString script = QStringLiteral("#!/bin/bash\n{ printf '%s\\n' \"$@\"; echo @@; } >> %1\n")
                         .arg(shellQuote(coreArgsLog));
    // The lines go into the script as shell text, unquoted: a value with a blank must bring its
    // own quotes.
    for (const QString& line : environment)
        script += "export " + line + "\n";
    // exec keeps the process ID, so a signal sent to the launched process reaches fakecore and not
    // a waiting shell. The -a option is bash's, so this wrapper cannot rely on /bin/sh.
    script += QStringLiteral("exec -a \"$0\" %1 \"$@\"\n")
                  .arg(shellQuote(fakecore::FakeCoreProcess::defaultExecutable()));
    writeExecutable(path, script);
}

void CoreTest::installScriptCore(const QString& body) {
    writeExecutable(core, QStringLiteral("#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo @@; } >> %1\n")
                                  .arg(shellQuote(coreArgsLog)) +
                              body + "\n");
}

// The lines -d, /w, @@ give one call of two arguments; the empty piece after the last line feed is
// dropped because no @@ follows it. A run without arguments gives one empty string, as printf
// still prints a line.
QList<QStringList> CoreTest::recordedCalls(const QString& logPath) {
    QList<QStringList> calls;
    QStringList current;
    for (const QString& line : QString::fromUtf8(TempDir::readFile(logPath)).split('\n')) {
        if (line == "@@") {
            calls.append(current);
            current.clear();
        } else {
            current.append(line);
        }
    }
    return calls;
}

QCoro::Task<void> CoreTest::startCore(bool requiresRoot) {
    co_await manager->start(core, config, socket, work, logs, requiresRoot, QStringLiteral("reason"));
}

// posted is read and not cleared, so a second call returns the earlier entries again.
QList<std::pair<QString, QVariantMap>> CoreTest::notifications() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QList<std::pair<QString, QVariantMap>> out;
    for (const QList<QVariant>& args : posted)
        out.append({args.at(0).toString(), args.at(1).toMap()});
    return out;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    // done is asked before the deadline, so it is tried at least once even with a limit of zero.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending; this 10 ms loop keeps the wait
        // from spinning while events still arrive.
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace tarnwick::test
