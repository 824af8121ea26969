#pragma once
// A delay test of a whole proxy group, run by the core in one request; each result is posted
// as "speedTestFinishForProxy" and the group's node as "proxyGroupSelectionChanged".

#include "common/bus/NotificationBus.h"
#include "menubar/shell/ControllerFacade.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace tarnwick::shell {

// A public plain-HTTP address that answers 204 without a body.
inline const QString kDelayTestURL = QStringLiteral("http://www.gstatic.com/generate_204");
inline constexpr qint64 kDelayTestTimeoutMs = 5000;

// Main thread. `testing` is told true before the request and false when all is done (a
// failure is logged: "Speed test failed: …"). Never throws.
QCoro::Task<void> runGroupDelayTest(std::shared_ptr<GroupDelayClient> client, QString groupName,
                                    QPointer<bus::NotificationBus> bus,
                                    std::function<void(bool testing)> testing);

} // namespace tarnwick::shell
