#pragma once
// The tray app's client of the privileged helper: one JSON request per connection on the
// helper's socket, run on the client's own worker, one request at a time.

#include "common/async/SerialWorker.h"
#include "common/async/StepDriver.h"
#include "common/helperproto/HelperProtocol.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <chrono>

namespace tarnwick::core {

struct HelperStartResult {
    qint32 pid = 0; // 0 when the reply carries no usable "pid"
    QString message;
};

class HelperManager {
public:
    // Long enough for the helper's slowest command (an update copy), short enough that a helper
    // that accepts and never answers does not hold every later request.
    static constexpr std::chrono::milliseconds kDefaultTimeout{8000};
    // The helper answers every request by its deadline, stopping tools still running then: a
    // client waiting longer never reports a failure for a change the helper goes on to apply.
    static_assert(kDefaultTimeout.count() >= helperproto::kRequestDeadlineMs + 1000);

    // The installed helper and its socket (for tests also TARNWICK_HELPER_PATH and
    // TARNWICK_HELPER_SOCKET, under helperproto::clientTestOverride's rule); tests pass their own.
    explicit HelperManager(QString helperPath = defaultHelperPath(), QString socketPath = defaultSocketPath(),
                           std::chrono::milliseconds timeout = kDefaultTimeout);
    HelperManager(const HelperManager&) = delete;
    HelperManager& operator=(const HelperManager&) = delete;

    static HelperManager& shared();
    static QString defaultHelperPath();
    static QString defaultSocketPath();

    const QString& helperPath() const { return helperPath_; }
    const QString& socketPath() const { return socketPath_; }

    // The localised status: not installed, not running or running, judged from the two files.
    QString statusDescription() const;
    // Whether both the helper executable and its socket exist; tested on the worker. Never fails.
    QCoro::Task<bool> isInstalledAndRunning();

    // The request is `params` with "command" set to `command` (replacing a "command" parameter).
    // Returns the reply object; throws HelperError (see exchangeWithHelper). Under the blocking
    // driver the request is sent and answered on the calling thread, beside the worker's, within
    // what is left of the step's limit.
    QCoro::Task<QJsonObject> sendCommand(QString command, QJsonObject params = {},
                                         async::StepDriver driver = {});

    QCoro::Task<QString> getVersion();
    QCoro::Task<HelperStartResult> startKernel(QString executablePath, QStringList arguments,
                                               QString workDirectory, QString logFile);
    QCoro::Task<QString> stopKernel(qint32 pid, async::StepDriver driver = {});
    // `sourceDigest`: the digest of the source's files as this app checked them (common/treedigest);
    // the helper installs its copy only when that copy has it.
    // With `updateId`, one entry of an update of several (the same id in each, `lastEntry` in the
    // last): the helper puts back every entry of it when one fails (the failure's reply() names
    // them under "putBack") and starts the app only after the last.
    QCoro::Task<QString> installUpdate(QString sourcePath, QString targetPath, QString sourceDigest,
                                       QString updateId = {}, bool lastEntry = true);
    QCoro::Task<QString> setSystemDNS(bool enabled, QString dns, async::StepDriver driver = {});
    QCoro::Task<QString> flushDNSCache();

private:
    QCoro::Task<QString> sendForMessage(QString command, QJsonObject params, async::StepDriver driver = {});

    QString helperPath_;
    QString socketPath_;
    std::chrono::milliseconds timeout_;
    async::SerialWorker worker_{QStringLiteral("HelperManager")};
};

} // namespace tarnwick::core
