#pragma once
// Runs fakecore as a child process in a test's temporary folder and waits until its control
// socket answers, so that any test can talk to a core of its own.

#include "tools/fakecore/FakeCoreError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tarnwick::fakecore {

struct FakeCoreOptions {
    // Written to "<folder>/config.yaml" and passed with -f.
    QByteArray configText = "mixed-port: 0\n";
    // FAKECORE_* and any other variables for the child (added to the test's environment).
    QMap<QString, QString> environment;
    // Appended after "-d <folder> -ext-ctl-unix <socket> -f <config>".
    QStringList extraArguments;
    // Sets FAKECORE_REQUEST_LOG to "<folder>/requests.jsonl".
    bool requestLog = true;
    // Wait until GET /version answers; off for runs that refuse the socket or should fail.
    bool waitForSocket = true;
    std::chrono::milliseconds startTimeout{15000};
};

class FakeCoreProcess : public QObject {
    Q_OBJECT
public:
    // `folder` is the work folder (-d); the socket and files are made inside it.
    explicit FakeCoreProcess(QString folder, QString executable = defaultExecutable(),
                             QObject* parent = nullptr);
    // Stops the process if it still runs.
    ~FakeCoreProcess() override;

    // The fakecore the build made (a compile definition of this library).
    static QString defaultExecutable();

    // Throws FakeCoreError(Launch) with the child's output when it does not start or answer.
    void start(const FakeCoreOptions& options = {});
    // SIGTERM, then waits; SIGKILL when it has not ended after `grace`. Returns the exit code.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    bool isRunning() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return pid_; }

    QString folder() const { return folder_; }
    QString socketPath() const { return folder_ + "/fakecore.sock"; }
    QString configPath() const { return folder_ + "/config.yaml"; }
    QString requestLogPath() const { return folder_ + "/requests.jsonl"; }

    // Everything the child wrote to stdout and stderr so far.
    QByteArray output() const { return output_; }
    // Waits on the event loop until the output holds `needle`; false on time-out or exit.
    bool waitForOutput(const QByteArray& needle,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the child has ended by itself; false on time-out.
    bool waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int exitCode() const { return process_.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process_.exitStatus(); }

    // The request log, one object per request: method, target, headers ([name, value] pairs), body.
    QList<QJsonObject> requests() const;

private:
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool probe(std::chrono::milliseconds timeout);

    QString folder_;
    QString executable_;
    QProcess process_;
    QByteArray output_;
    qint64 pid_ = 0;
};

} // namespace tarnwick::fakecore
