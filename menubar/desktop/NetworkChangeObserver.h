#pragma once
// Tells the controller about network changes: losing and regaining the network at once, any
// other relevant change once the path has been quiet for 500 ms.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "menubar/desktop/LogSink.h"
#include "menubar/desktop/contracts/SystemEventSources.h"
#include "platform/network/NetworkPathSource.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>

namespace tarnwick {

class NetworkChangeObserver : public QObject, public NetworkEventSource {
    Q_OBJECT
public:
    // Runs on the main thread; read from its field when it is due, so a later change takes effect.
    using Callback = std::function<QCoro::Task<void>()>;

    static constexpr std::uint64_t debounceMs = 500;

    NetworkChangeObserver(platform::NetworkPathSource& source, async::Clock& clock, LogSink log,
                          QObject* parent = nullptr);
    ~NetworkChangeObserver() override;

    // The app's observer over the system's path monitor, made on first use on the main thread.
    static NetworkChangeObserver& shared();

    // Starts watching; a second call does nothing.
    void start() override;
    void setOnNetworkChange(Callback callback) override { onNetworkChange = std::move(callback); }
    void setOnNetworkDisconnected(Callback callback) override { onNetworkDisconnected = std::move(callback); }
    void setOnNetworkRestored(Callback callback) override { onNetworkRestored = std::move(callback); }

    Callback onNetworkChange;
    Callback onNetworkDisconnected;
    Callback onNetworkRestored;

    // Status, number of interfaces, or the set of interface names differ.
    static bool hasSignificantChange(const platform::NetworkPath& oldPath,
                                     const platform::NetworkPath& newPath);
    // "Network init: satisfied, [en0(wifi)]" / "Network changed: …".
    static QString pathLogLine(const platform::NetworkPath& path, bool isFirst);

    const std::optional<platform::NetworkPath>& lastPath() const { return lastPath_; }

private:
    void handlePathUpdate(const platform::NetworkPath& path);
    void runSoon(Callback NetworkChangeObserver::*field);
    QCoro::Task<void> debounce(async::CancellationToken token);

    platform::NetworkPathSource& source_;
    async::Clock& clock_;
    LogSink log_;
    bool monitorStarted_ = false;
    std::optional<platform::NetworkPath> lastPath_;
    async::TaskSlot debounceTask_;
};

} // namespace tarnwick
