/*
 * Keeps one dashboard per session bus connection's name space by claiming a D-Bus service name.
 * The process that gets the name is the primary and turns incoming Show calls into showRequested;
 * a later one calls Show on the holder and reports whether that worked. claim records in
 * lastError_ why it failed.
 */
#include "dashboard/launch/DashboardInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tarnwick::dashboard {

DashboardInstance::DashboardInstance(QDBusConnection connection, QObject* parent)
    : QObject(parent)
    , connection_(std::move(connection)) {}

DashboardInstance::~DashboardInstance() {
    // Set just for the process that got the name, so a process that handed over releases nothing
    // here.
    if (registered_) {
        connection_.unregisterObject(kObjectPath);
        connection_.unregisterService(kServiceName);
    }
}

DashboardInstance::Claim DashboardInstance::claim() {
    if (!connection_.isConnected()) {
        lastError_ = connection_.lastError().message();
        return Claim::noBus;
    }
    // The object is in place before the name, so a request that follows the name finds it.
    if (!connection_.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots)) {
        lastError_ = QStringLiteral("cannot export the show method");
        return Claim::handOverFailed;
    }
    // Without queueing, a taken name is refused at once and this process does not inherit it
    // later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection_.interface()->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                                 QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        registered_ = true;
        return Claim::primary;
    }
    connection_.unregisterObject(kObjectPath);

    QDBusMessage show =
        QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, QStringLiteral("Show"));
    // Waits up to 5000 ms for the answer while GUI events are still handled, so other code can run
    // during this call.
    const QDBusMessage answer = connection_.call(show, QDBus::BlockWithGui, 5000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        lastError_ = answer.errorMessage();
        return Claim::handOverFailed;
    }
    return Claim::handedOver;
}

void DashboardInstance::Show() {
    Q_EMIT showRequested();
}

} // namespace tarnwick::dashboard

#include "moc_DashboardInstance.cpp"
