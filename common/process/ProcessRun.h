#pragma once
// Runs a short-lived program to its end without blocking the thread: its output (standard output
// and error together) is read while it runs, and a run that overstays its time is killed.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

class QProcess;

namespace tarnwick::process {

struct ProcessRunResult {
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray output;   // the first `outputLimit` bytes; the rest is read and dropped
    QString errorString; // why it did not start
};

// Waits, without blocking, until a process just started runs or has failed to start (QCoro's
// waitForStarted would sit out its whole time-out after a failed start); true when it runs.
QCoro::Task<bool> processStarted(QProcess* process, std::chrono::milliseconds timeout);
// Waits, without blocking, until a started process has ended or `timeout` has passed; true when
// it has ended (or the QProcess is gone).
QCoro::Task<bool> processFinished(QProcess* process, std::chrono::milliseconds timeout);

// `environment`: "NAME=value" entries set on top of this process's environment.
QCoro::Task<ProcessRunResult> runToEnd(QString program, QStringList arguments,
                                       std::chrono::milliseconds timeout, qsizetype outputLimit,
                                       QStringList environment = {});

// "-d <work folder> -t -f <configuration>": the core's test of a configuration.
QStringList coreTestArguments(const QString& workDirectory, const QString& configPath);

// The one run of the core's test: `core` with coreTestArguments, to its end or `timeout`.
QCoro::Task<ProcessRunResult> runCoreTest(QString core, QString workDirectory, QString configPath,
                                          std::chrono::milliseconds timeout, qsizetype outputLimit);

} // namespace tarnwick::process
