#pragma once
// Whether the tray app runs: it owns the session-bus name "app.tarnwick" while it does.

#include <QDBusConnection>
#include <QString>

#include <functional>

namespace tarnwick::dashboard::configs {

inline const QString kTrayAppBusName = QStringLiteral("app.tarnwick");

// True when `trayAppBusName` has an owner on `connection` (the name compares exactly).
bool isMainAppRunning(const QDBusConnection& connection, const QString& trayAppBusName = kTrayAppBusName);

using MainAppCheck = std::function<bool()>;

// The check on the given connection, asked afresh each time.
MainAppCheck mainAppCheckOn(QDBusConnection connection);

} // namespace tarnwick::dashboard::configs
