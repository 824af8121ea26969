#include "common/process/ProcessRun.h"

#include "common/deadline/Deadline.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QProcess>

#include <chrono>
#include <memory>

namespace tarnwick::process {

namespace {

// QProcess's signals carry a private tag that Qt hands over as a null pointer when a queued call
// delivers them, as QCoro's waits do (undefined behaviour the sanitizers stop at): a change of
// state is relayed through a plain signal of our own.
class StateRelay : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

void collect(QProcess* process, QByteArray* output, qsizetype limit) {
    const QByteArray chunk = process->readAllStandardOutput();
    if (output->size() < limit)
        output->append(chunk.left(limit - output->size()));
}

} // namespace

// Waits on the relay, not on QCoro's own process wait, which listens to QProcess's signals with
// the private tag too.
QCoro::Task<bool> processFinished(QProcess* process, std::chrono::milliseconds timeout) {
    QPointer<QProcess> watched(process);
    StateRelay relay;
    StateRelay* relayed = &relay;
    QObject::connect(process, &QProcess::stateChanged, relayed, [relayed] { Q_EMIT relayed->changed(); });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (watched && watched->state() != QProcess::NotRunning) {
        const auto left = timeLeftUntil(deadline);
        if (left == std::chrono::milliseconds::zero())
            break;
        // A wait that times out goes round again: a coarse timer may fire before the deadline.
        co_await qCoro(relayed, &StateRelay::changed, left);
    }
    co_return !watched || watched->state() == QProcess::NotRunning;
}

QCoro::Task<bool> processStarted(QProcess* process, std::chrono::milliseconds timeout) {
    QPointer<QProcess> watched(process);
    StateRelay relay;
    StateRelay* relayed = &relay;
    QObject::connect(process, &QProcess::stateChanged, relayed, [relayed] { Q_EMIT relayed->changed(); });
    while (watched && watched->state() == QProcess::Starting) {
        const auto changed = co_await qCoro(relayed, &StateRelay::changed, timeout);
        if (!changed)
            break; // still starting after the time-out
    }
    co_return watched && watched->state() == QProcess::Running;
}

QCoro::Task<ProcessRunResult> runToEnd(QString program, QStringList arguments,
                                       std::chrono::milliseconds timeout, qsizetype outputLimit,
                                       QStringList environment) {
    ProcessRunResult result;
    auto process = std::make_unique<QProcess>();
    if (!environment.isEmpty()) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : environment)
            variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        process->setProcessEnvironment(variables);
    }
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    QProcess* raw = process.get();
    QByteArray* output = &result.output;
    QObject::connect(raw, &QProcess::readyReadStandardOutput, raw,
                     [raw, output, outputLimit] { collect(raw, output, outputLimit); });
    process->start(program, arguments);
    result.started = co_await processStarted(raw, timeout);
    if (!result.started) {
        result.errorString = raw->errorString();
        co_return result;
    }
    bool finished = raw->state() == QProcess::NotRunning;
    if (!finished)
        finished = co_await processFinished(raw, timeout);
    if (!finished) {
        result.timedOut = true;
        raw->kill();
        if (raw->state() != QProcess::NotRunning)
            co_await processFinished(raw, std::chrono::milliseconds(5000));
    }
    collect(raw, output, outputLimit);
    result.crashed = raw->exitStatus() == QProcess::CrashExit;
    result.exitCode = raw->exitCode();
    co_return result;
}

QStringList coreTestArguments(const QString& workDirectory, const QString& configPath) {
    return {QStringLiteral("-d"), workDirectory, QStringLiteral("-t"), QStringLiteral("-f"), configPath};
}

QCoro::Task<ProcessRunResult> runCoreTest(QString core, QString workDirectory, QString configPath,
                                          std::chrono::milliseconds timeout, qsizetype outputLimit) {
    const QStringList arguments = coreTestArguments(workDirectory, configPath);
    co_return co_await runToEnd(core, arguments, timeout, outputLimit);
}

} // namespace tarnwick::process

#include "ProcessRun.moc"
