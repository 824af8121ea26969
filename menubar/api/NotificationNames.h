#pragma once
// The names of the tray app's notifications and their user-info keys. The in-process names go
// through bus::NotificationBus; the two "com.tarnwick.kernel." names through
// bus::DistributedNotifications, for the dashboard.

#include "common/bus/DashboardNotifications.h"

#include <QString>

namespace tarnwick::notification {

// In process.
// A core that the app watched ended by itself. "exitCode": int (-1 for a core the helper started);
// "killedBySignal": true when a signal ended it ("exitCode" is the signal's number then).
inline const QString kernelDidTerminate = QStringLiteral("kernelDidTerminate");
// The core executable is missing at core start. No user info.
inline const QString kernelNotInstalled = QStringLiteral("kernelNotInstalled");
// A subscription was updated. "subscriptionId": QUuid; "profileFileName": QString.
inline const QString subscriptionDidUpdate = QStringLiteral("subscriptionDidUpdate");
// A pass refreshed every subscription's traffic figures. No user info.
inline const QString subscriptionTrafficInfoDidUpdate = QStringLiteral("subscriptionTrafficInfoDidUpdate");
// The proxy mode changed. "mode": the ProxyMode value itself, not its text.
inline const QString proxyModeChanged = QStringLiteral("proxyModeChanged");
// A group's selection changed. "groupName": QString; "selectedNode": QString.
inline const QString proxyGroupSelectionChanged = QStringLiteral("proxyGroupSelectionChanged");
// One result of a group delay test. "proxyName": QString; "rawValue": qint64 milliseconds.
inline const QString speedTestFinishForProxy = QStringLiteral("speedTestFinishForProxy");

// Distributed, without user info (the names both apps share).
inline const QString& kernelDidStart = bus::dashboard::core::didStart;
inline const QString& kernelWillStop = bus::dashboard::core::willStop;
inline const QString& proxyModeDidChange = bus::dashboard::event::proxyModeDidChange;
inline const QString& proxySelectionDidChange = bus::dashboard::event::proxySelectionDidChange;

namespace key {
inline const QString exitCode = QStringLiteral("exitCode");
inline const QString killedBySignal = QStringLiteral("killedBySignal");
inline const QString subscriptionId = QStringLiteral("subscriptionId");
inline const QString profileFileName = QStringLiteral("profileFileName");
inline const QString mode = QStringLiteral("mode");
inline const QString groupName = QStringLiteral("groupName");
inline const QString selectedNode = QStringLiteral("selectedNode");
inline const QString proxyName = QStringLiteral("proxyName");
inline const QString rawValue = QStringLiteral("rawValue");
} // namespace key

} // namespace tarnwick::notification
