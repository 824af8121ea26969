#include "menubar/controller/operations/SystemProxyApplier.h"

#include "menubar/core/HelperError.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/Logger.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarnwick::controller {

namespace {

const QString kCategory = QStringLiteral("Proxy");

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
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

platform::ProxyExceptionsResult readExceptionsOn(platform::SystemProxyBackend* backend) {
    try {
        return backend->readSystemProxyExceptions();
    } catch (const std::exception& e) {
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

int SystemProxyApplier::mixedPort() const {
    if (runningPort_) {
        if (const std::optional<int> port = runningPort_())
            return *port;
    }
    return folder_.runtimeMixedPort();
}

namespace {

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
    logDebug(kCategory, QStringLiteral("Helper proxy reply without message: ") +
                            QString::fromStdString(core::HelperError::invalidResponse().logText()));
    return false;
}

} // namespace

QCoro::Task<bool> SystemProxyApplier::sendToHelper(bool enabled, int port, QStringList exceptions) {
    QJsonObject reply;
    try {
        reply = co_await helper_.sendCommand(QStringLiteral("setSystemProxy"),
                                             proxyParams(enabled, port, exceptions));
    } catch (const core::HelperError&) {
        co_return false; // the helper client has logged it
    }
    co_return acceptedReply(reply);
}

bool SystemProxyApplier::sendToHelperAtOnce(bool enabled, int port, const QStringList& exceptions,
                                            std::chrono::milliseconds timeout) {
    try {
        return acceptedReply(helper_.sendCommandAtOnce(QStringLiteral("setSystemProxy"),
                                                       proxyParams(enabled, port, exceptions), timeout));
    } catch (const core::HelperError&) {
        return false; // the helper client has logged it
    }
}

platform::SystemProxyResult SystemProxyApplier::applyWithBackendAtOnce(bool enabled, int port,
                                                                       const QStringList& exceptions) {
    return applyOn(&backend_, enabled, kServer, port, exceptions);
}

platform::CurrentProxyResult SystemProxyApplier::readCurrentAtOnce() {
    return readCurrentOn(&backend_);
}

QCoro::Task<platform::SystemProxyResult> SystemProxyApplier::applyWithBackend(bool enabled, int port,
                                                                              QStringList exceptions) {
    co_return co_await worker_.run(&applyOn, &backend_, enabled, kServer, port, exceptions);
}

QCoro::Task<platform::ProxyEnabledResult> SystemProxyApplier::readEnabled() {
    co_return co_await worker_.run(&readEnabledOn, &backend_);
}

QCoro::Task<platform::ProxyExceptionsResult> SystemProxyApplier::readExceptions() {
    co_return co_await worker_.run(&readExceptionsOn, &backend_);
}

QCoro::Task<platform::CurrentProxyResult> SystemProxyApplier::readCurrent() {
    co_return co_await worker_.run(&readCurrentOn, &backend_);
}

} // namespace tarnwick::controller
