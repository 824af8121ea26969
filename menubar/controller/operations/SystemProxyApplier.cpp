/*
 * Carries proxy changes and reads to the desktop by two routes, a helper command and the
 * user-level back end. It does not choose between them: a false from the helper route is the
 * caller's cue to try the back end. Back-end calls go through small free functions that turn
 * exceptions into results, and these run on the worker, or directly on the calling thread under a
 * blocking driver. No record of what was applied is kept here; that is the caller's task.
 */
#include "menubar/controller/operations/SystemProxyApplier.h"

#include "menubar/core/HelperError.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/Logger.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnwick::controller {

namespace {

const QString kCategory = QStringLiteral("Proxy");

// Text and list come by value, so the function owns what it reads while it runs on the worker's
// thread. A standard exception becomes a failed result with its message, so callers have one kind
// of failure to handle.
platform::SystemProxyResult applyOn(platform::SystemProxyBackend* backend, bool enabled, QString server,
                                    int port, QStringList exceptions) {
    try {
        return backend->applySystemProxySettings(enabled, server, port, exceptions);
    } catch (const std::exception& e) {
        return {false, QString::fromUtf8(e.what())};
    }
}

platform::ProxyEnabledResult readEnabledOn(platform::SystemProxyBackend* backend) {
    try {
        return backend->readSystemProxyEnabled();
    } catch (const std::exception& e) {
        // No value means unknown, which is not the same as off: the read-back in
        // SystemProxyControl then leaves the shown state as it is.
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

platform::ProxyExceptionsResult readExceptionsOn(platform::SystemProxyBackend* backend) {
    try {
        return backend->readSystemProxyExceptions();
    } catch (const std::exception& e) {
        // No value keeps an unreadable list apart from one that was read and is empty.
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

platform::CurrentProxyResult readCurrentOn(platform::SystemProxyBackend* backend) {
    try {
        return backend->readCurrentSystemProxy();
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

} // namespace

SystemProxyApplier::SystemProxyApplier(core::HelperManager& helper, platform::SystemProxyBackend& backend,
                                       profiles::DataFolder folder, RunningPort runningPort)
    : helper_(helper)
    , backend_(backend)
    , folder_(std::move(folder))
    , runningPort_(std::move(runningPort)) {}

// Asked afresh on each call, so two calls around a core restart can differ. Example: the running
// core reports 7891 while the runtime configuration still says 7890; the result is 7891. A
// callback that is unset or gives nothing leads to the configuration's port.
int SystemProxyApplier::mixedPort() const {
    if (runningPort_) {
        if (const std::optional<int> port = runningPort_())
            return *port;
    }
    return folder_.runtimeMixedPort();
}

namespace {

// A switch-off carries the server and port as well, so the request has the same four keys either
// way.
QJsonObject proxyParams(bool enabled, int port, const QStringList& exceptions) {
    QJsonObject params;
    params.insert(QStringLiteral("enabled"), enabled);
    params.insert(QStringLiteral("server"), SystemProxyApplier::kServer);
    params.insert(QStringLiteral("port"), port);
    params.insert(QStringLiteral("exceptions"), QJsonArray::fromStringList(exceptions));
    return params;
}

// A helper reply counts only with a text "message".
bool acceptedReply(const QJsonObject& reply) {
    if (reply.value(QStringLiteral("message")).isString())
        return true;
    // The error is built for its log text only and is not thrown; the caller just sees false.
    logDebug(kCategory, QStringLiteral("Helper proxy reply without message: ") +
                            QString::fromStdString(core::HelperError::invalidResponse().logText()));
    return false;
}

} // namespace

QCoro::Task<bool> SystemProxyApplier::sendToHelper(bool enabled, int port, QStringList exceptions,
                                                   async::StepDriver driver) {
    QJsonObject reply;
    try {
        // The request is made inside the try block, so a HelperError thrown while it is awaited is
        // caught here and becomes false.
        reply = co_await helper_.sendCommand(QStringLiteral("setSystemProxy"),
                                             proxyParams(enabled, port, exceptions), driver);
    } catch (const core::HelperError&) {
        co_return false; // the helper client has logged it
    }
    co_return acceptedReply(reply);
}

QCoro::Task<platform::SystemProxyResult> SystemProxyApplier::applyWithBackend(bool enabled, int port,
                                                                              QStringList exceptions,
                                                                              async::StepDriver driver) {
    // A blocking driver means no event loop is there to resume this coroutine after the worker's
    // answer, so the tool runs right here.
    if (driver.isBlocking())
        co_return applyOn(&backend_, enabled, kServer, port, exceptions);
    co_return co_await worker_.run(&applyOn, &backend_, enabled, kServer, port, exceptions);
}

// Takes no driver, so it needs a running event loop. The same goes for readExceptions; the quit
// path uses readCurrent, which can block.
QCoro::Task<platform::ProxyEnabledResult> SystemProxyApplier::readEnabled() {
    co_return co_await worker_.run(&readEnabledOn, &backend_);
}

QCoro::Task<platform::ProxyExceptionsResult> SystemProxyApplier::readExceptions() {
    co_return co_await worker_.run(&readExceptionsOn, &backend_);
}

QCoro::Task<platform::CurrentProxyResult> SystemProxyApplier::readCurrent(async::StepDriver driver) {
    if (driver.isBlocking())
        co_return readCurrentOn(&backend_);
    co_return co_await worker_.run(&readCurrentOn, &backend_);
}

} // namespace tarnwick::controller
