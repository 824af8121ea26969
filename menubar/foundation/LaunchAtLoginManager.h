#pragma once
// Turns the tray app's start at login on and off through its XDG autostart entry.

#include "common/async/SerialWorker.h"
#include "menubar/foundation/Logger.h"
#include "platform/autostart/AutostartEntry.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace tarnwick {

class LaunchAtLoginManager {
public:
    using Log = std::function<void(Logger::LogLevel level, const QString& message)>;

    LaunchAtLoginManager(platform::AutostartEntry entry, Log log);

    // The app's manager: the user's autostart folder, this executable, the app's logger ("App").
    static LaunchAtLoginManager& shared();

    // Main thread. True when the wanted state holds afterwards (or already held), false when
    // the entry could not be written or removed.
    bool setEnabled(bool enabled);

    // Whether the entry is there and turned on; read on a worker thread.
    QCoro::Task<bool> isEnabled();

    const platform::AutostartEntry& entry() const { return entry_; }

private:
    platform::AutostartEntry entry_;
    Log log_;
    async::SerialWorker worker_{QStringLiteral("LaunchAtLogin")};
};

} // namespace tarnwick
