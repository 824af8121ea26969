/*
 * Drives one child process through its life: start() writes the config, launches the executable
 * and by default returns once an HTTP request over the Unix socket is answered; stop() or the
 * destructor ends it. The child's merged output gathers in output_, which start() clears and the
 * wait methods search. waitUntil() is the shared wait: it spins a local event loop, so other slots
 * of the calling thread may run during a wait. Launch failures are thrown as FakeCoreError.
 */
#include "tools/fakecore/FakeCoreProcess.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTimer>

#include <csignal>
#include <functional>
#include <sys/prctl.h>

namespace tarnwick::fakecore {

namespace {
[[noreturn]] void launchError(const QString& text) {
    throw FakeCoreError(FakeCoreError::Kind::Launch, text.toStdString());
}
} // namespace

FakeCoreProcess::FakeCoreProcess(QString folder, QString executable, QObject* parent)
    : QObject(parent)
    , folder_(std::move(folder))
    , executable_(std::move(executable)) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // A test that crashes must not leave its core running.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    connect(&process_, &QProcess::readyReadStandardOutput, this,
            [this] { output_ += process_.readAllStandardOutput(); });
}

FakeCoreProcess::~FakeCoreProcess() {
    if (isRunning())
        stop();
}

QString FakeCoreProcess::defaultExecutable() {
    return QStringLiteral(TARNWICK_FAKECORE_EXECUTABLE);
}

// Returns at once when the condition already holds. Otherwise it is checked again after new
// output, after a change in the socket's folder, and once more at the end. Child exit and time-out
// both merely quit the loop, so the last done() decides the result.
bool FakeCoreProcess::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto check = [&] {
        if (done())
            loop.quit();
    };
    const auto c1 =
        connect(&process_, &QProcess::readyReadStandardOutput, &loop, check, Qt::QueuedConnection);
    const auto c2 = connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // The socket may appear without a log line (a profile with log-level warning or above).
    QFileSystemWatcher watcher({QFileInfo(socketPath()).absolutePath()});
    connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, check, Qt::QueuedConnection);
    timer.start(timeout);
    loop.exec();
    disconnect(c1);
    disconnect(c2);
    output_ += process_.readAllStandardOutput();
    return done();
}

// Searches the whole output since start(), so text printed before the call counts and a needle
// split over two reads is still found.
bool FakeCoreProcess::waitForOutput(const QByteArray& needle, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return output_.contains(needle); }, timeout);
}

bool FakeCoreProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (isRunning())
        process_.waitForFinished(static_cast<int>(timeout.count()));
    output_ += process_.readAllStandardOutput();
    return !isRunning();
}

// One attempt at an HTTP exchange: true when the reply begins as HTTP/1.1, whatever the status
// code. The loop ends on complete headers, an error, a disconnect or the time-out.
bool FakeCoreProcess::probe(std::chrono::milliseconds timeout) {
    QLocalSocket socket;
    QByteArray reply;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::connected, &loop,
            [&] { socket.write("GET /version HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"); });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        reply += socket.readAll();
        if (reply.contains("\r\n\r\n"))
            loop.quit();
    });
    connect(&socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    connect(&socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    timer.start(timeout);
    socket.connectToServer(socketPath());
    // A connection can fail inside connectToServer(), before the loop runs. That quit() would be
    // lost, and exec() would then wait for the whole time-out.
    if (socket.state() != QLocalSocket::UnconnectedState)
        loop.exec();
    return reply.startsWith("HTTP/1.1 ");
}

void FakeCoreProcess::start(const FakeCoreOptions& options) {
    if (isRunning())
        launchError("fakecore already runs in " + folder_);
    // The limit counts UTF-8 bytes, not characters. "/fakecore.sock" takes 14 of them, which
    // leaves 89 for the folder.
    if (socketPath().toUtf8().size() > 103)
        launchError("socket path too long for AF_UNIX: " + socketPath());
    QDir().mkpath(folder_);
    QFile config(configPath());
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) || config.write(options.configText) < 0)
        launchError("cannot write " + configPath());
    config.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("CLICOLOR_FORCE");
    if (options.requestLog)
        env.insert("FAKECORE_REQUEST_LOG", requestLogPath());
    // Inserted last, so a caller's variable replaces both the inherited value and the request log
    // path set above.
    for (auto it = options.environment.begin(); it != options.environment.end(); ++it)
        env.insert(it.key(), it.value());
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(folder_);
    QStringList args = {"-d", folder_, "-ext-ctl-unix", socketPath(), "-f", configPath()};
    args += options.extraArguments;
    // A log line from an earlier run would otherwise satisfy the wait for the socket below.
    output_.clear();
    process_.start(executable_, args);
    if (!process_.waitForStarted(static_cast<int>(options.startTimeout.count())))
        launchError("cannot start " + executable_ + ": " + process_.errorString());
    pid_ = process_.processId();
    if (!options.waitForSocket)
        return;

    // One deadline covers the wait for the socket and the probes; waitForStarted() above had a
    // startTimeout of its own.
    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    const QByteArray line = "RESTful API unix listening at: ";
    if (!waitUntil([&] { return output_.contains(line) || QFileInfo::exists(socketPath()); },
                   options.startTimeout))
        launchError("fakecore did not open its socket:\n" + QString::fromUtf8(output_));
    // With 20 ms left the probe still gets 100 ms, so a core that opened its socket late is asked
    // at least once.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The socket file can exist a moment before the core listens on it: retry a refused
    // connection until the start time-out.
    bool answered = probe(std::max(left, std::chrono::milliseconds(100)));
    while (!answered && isRunning() && std::chrono::steady_clock::now() < deadline) {
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        answered = probe(std::max(rest, std::chrono::milliseconds(100)));
    }
    if (!answered)
        launchError("fakecore does not answer on " + socketPath() + ":\n" + QString::fromUtf8(output_));
}

int FakeCoreProcess::stop(std::chrono::milliseconds grace) {
    // pid_ keeps its value after the child ends, so this check also keeps SIGTERM from reaching an
    // unrelated process that was given the same number.
    if (!isRunning())
        return process_.exitCode();
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    if (!process_.waitForFinished(static_cast<int>(grace.count()))) {
        process_.kill();
        process_.waitForFinished(5000);
    }
    output_ += process_.readAllStandardOutput();
    return process_.exitCode();
}

QList<QJsonObject> FakeCoreProcess::requests() const {
    QList<QJsonObject> list;
    QFile f(requestLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return list;
    // A line that is not a JSON object still adds an entry, an empty one, so the list is as long
    // as the number of non-blank lines.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        list.append(QJsonDocument::fromJson(line).object());
    }
    return list;
}

} // namespace tarnwick::fakecore

#include "moc_FakeCoreProcess.cpp"
