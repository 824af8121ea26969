/*
 * Turns each helper command into a coroutine that fills a JSON request, exchanges it with the
 * helper and picks the needed fields out of the reply. The commands all go through sendCommand,
 * which adds the command name, chooses between worker_ and the calling thread, and logs a failed
 * exchange before rethrowing. They then check the reply's text with requiredText, which logs and
 * throws on its own. The status methods look only at the two paths and send nothing. Coroutine
 * parameters are taken by value, so they stay valid in the coroutine frame across co_await.
 */
#include "menubar/core/HelperManager.h"

#include "common/helperproto/HelperPaths.h"
#include "common/helperproto/HelperProtocol.h"
#include "common/i18n/Localization.h"
#include "menubar/core/HelperError.h"
#include "menubar/core/HelperExchange.h"
#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace tarnwick::core {

namespace proto = tarnwick::helperproto;

namespace {

const QString kCategory = QStringLiteral("Helper");

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

// Tests only for a directory entry, without following links; an existing socket file does not
// prove that a helper listens on it.
bool helperPathExists(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool bothExist(QString helperPath, QString socketPath) {
    return helperPathExists(helperPath) && helperPathExists(socketPath);
}

// exchangeWithHelper takes references; the by-value parameters here own the endpoint and the
// request for as long as the call runs on the worker.
QJsonObject exchange(HelperEndpoint endpoint, QJsonObject request) {
    return exchangeWithHelper(endpoint, request);
}

// Runs after sendCommand has returned, outside its catch, so the failure must be logged here as
// well as thrown. An empty string passes; a missing key or another type does not.
QString requiredText(const QJsonObject& reply, std::string_view key, const QString& command) {
    const QJsonValue value = reply.value(text(key));
    if (!value.isString()) {
        const QString detail =
            command + QStringLiteral(" reply without text \"") + text(key) + QLatin1Char('"');
        logWarning(kCategory, QStringLiteral("Helper command ") + command + QStringLiteral(" failed: ") +
                                  QString::fromStdString(HelperError::invalidResponse().logText()) +
                                  QStringLiteral(" (") + detail + QLatin1Char(')'));
        throw HelperError::invalidResponse(detail);
    }
    return value.toString();
}

// A JSON number that is a whole 32-bit value, else 0.
qint32 pidFrom(const QJsonValue& value) {
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit the
    // integer type is undefined. 1234 passes, 1234.5 and 4294967296 give 0, and negative whole
    // numbers in range are kept.
    if (std::trunc(number) != number || number < INT32_MIN || number > INT32_MAX)
        return 0;
    return static_cast<qint32>(number);
}

} // namespace

HelperManager::HelperManager(QString helperPath, QString socketPath, std::chrono::milliseconds timeout)
    : helperPath_(std::move(helperPath))
    , socketPath_(std::move(socketPath))
    , timeout_(timeout) {}

// Created at the first call, which is also when the default paths, test overrides included, are
// read; later changes to the overrides do not reach it.
HelperManager& HelperManager::shared() {
    static HelperManager manager;
    return manager;
}

QString HelperManager::defaultHelperPath() {
    const std::string forTests = proto::clientTestOverride(proto::env::kHelperPath);
    return forTests.empty() ? text(proto::kInstalledHelperPath) : QString::fromStdString(forTests);
}

QString HelperManager::defaultSocketPath() {
    const std::string forTests = proto::clientTestOverride(proto::env::kSocket);
    return forTests.empty() ? text(proto::kSocketPath) : QString::fromStdString(forTests);
}

// Runs lstat on the calling thread, unlike isInstalledAndRunning. The executable is tested first,
// so a socket without it still reads as not installed.
QString HelperManager::statusDescription() const {
    if (!helperPathExists(helperPath_))
        return i18n::localized("helper.status.not_installed");
    if (!helperPathExists(socketPath_))
        return i18n::localized("helper.status.not_running");
    return i18n::localized("helper.status.running");
}

QCoro::Task<bool> HelperManager::isInstalledAndRunning() {
    co_return co_await worker_.run(&bothExist, helperPath_, socketPath_);
}

namespace {

// The failure's line, the same however the request went.
void logFailure(const QString& command, const HelperError& e) {
    const QString line =
        QStringLiteral("Helper command ") + command + QStringLiteral(" failed: ") +
        QString::fromStdString(e.logText()) +
        (e.detail().isEmpty() ? QString() : QStringLiteral(" (") + e.detail() + QLatin1Char(')'));
    if (e.errorCase() == HelperError::Case::notInstalled || e.errorCase() == HelperError::Case::notRunning)
        logDebug(kCategory, line);
    else
        logWarning(kCategory, line);
}

} // namespace

// Under the blocking driver the shorter limit applies: with timeout_ at 8000 ms and 3000 ms
// remaining, the exchange gets 3000 ms. On the worker, timeout_ starts to count only when the
// request is taken up, because exchangeWithHelper sets the deadline itself; time spent queued is
// not included.
QCoro::Task<QJsonObject> HelperManager::sendCommand(QString command, QJsonObject params,
                                                    async::StepDriver driver) {
    params.insert(text(proto::key::kCommand), command);
    // Named: GCC 12 mishandles braced temporaries in a co_await expression.
    const HelperEndpoint endpoint{helperPath_, socketPath_,
                                  driver.isBlocking() ? std::min(timeout_, driver.remaining()) : timeout_};
    try {
        if (driver.isBlocking())
            co_return exchangeWithHelper(endpoint, params);
        co_return co_await worker_.run(&exchange, endpoint, params);
    } catch (const HelperError& e) {
        logFailure(command, e);
        throw;
    }
}

QCoro::Task<QString> HelperManager::sendForMessage(QString command, QJsonObject params,
                                                   async::StepDriver driver) {
    // command is passed on without a move because requiredText still needs it for its log line and
    // detail.
    const QJsonObject reply = co_await sendCommand(command, std::move(params), driver);
    co_return requiredText(reply, proto::key::kMessage, command);
}

QCoro::Task<QString> HelperManager::getVersion() {
    const QString command = text(proto::command::kGetVersion);
    const QJsonObject reply = co_await sendCommand(command);
    co_return requiredText(reply, proto::key::kVersion, command);
}

QCoro::Task<HelperStartResult> HelperManager::startKernel(QString executablePath, QStringList arguments,
                                                          QString workDirectory, QString logFile) {
    const QString command = text(proto::command::kStartKernel);
    QJsonObject params;
    params.insert(text(proto::key::kExecutablePath), executablePath);
    params.insert(text(proto::key::kArguments), QJsonArray::fromStringList(arguments));
    params.insert(text(proto::key::kWorkDirectory), workDirectory);
    params.insert(text(proto::key::kLogFile), logFile);
    const QJsonObject reply = co_await sendCommand(command, params);
    HelperStartResult result;
    result.message = requiredText(reply, proto::key::kMessage, command);
    // The message is required but the pid is not: a reply without a usable pid still succeeds with
    // pid 0, which callers must test for before using it as a process.
    result.pid = pidFrom(reply.value(text(proto::key::kPid)));
    co_return result;
}

QCoro::Task<QString> HelperManager::stopKernel(qint32 pid, async::StepDriver driver) {
    QJsonObject params;
    params.insert(text(proto::key::kPid), pid);
    co_return co_await sendForMessage(text(proto::command::kStopKernel), params, driver);
}

QCoro::Task<QString> HelperManager::installUpdate(QString sourcePath, QString targetPath,
                                                  QString sourceDigest, QString updateId, bool lastEntry) {
    QJsonObject params;
    params.insert(text(proto::key::kSourcePath), sourcePath);
    params.insert(text(proto::key::kTargetPath), targetPath);
    params.insert(text(proto::key::kSourceDigest), sourceDigest);
    // An empty updateId means a single install: both keys are left out and lastEntry is ignored.
    // An update of three entries sends the same id with lastEntry false, false, true.
    if (!updateId.isEmpty()) {
        params.insert(text(proto::key::kUpdateId), updateId);
        params.insert(text(proto::key::kLastEntry), lastEntry);
    }
    co_return co_await sendForMessage(text(proto::command::kInstallUpdate), params);
}

QCoro::Task<QString> HelperManager::setSystemDNS(bool enabled, QString dns, async::StepDriver driver) {
    QJsonObject params;
    params.insert(text(proto::key::kEnabled), enabled);
    // Sent whatever enabled is, so the helper receives dns when the setting is switched off too.
    params.insert(text(proto::key::kDns), dns);
    co_return co_await sendForMessage(text(proto::command::kSetSystemDNS), params, driver);
}

QCoro::Task<QString> HelperManager::flushDNSCache() {
    // Empty parameters are enough, as sendCommand inserts the command name.
    co_return co_await sendForMessage(text(proto::command::kFlushDNSCache), {});
}

} // namespace tarnwick::core
