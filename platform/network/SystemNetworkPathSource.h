#pragma once
// The machine's network path from QNetworkInformation (reachability) and the kernel's interface
// list, re-read whenever NetworkManager or the kernel's routing socket reports a change.

#include "platform/network/NetworkPathSource.h"

#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>

namespace tarnwick::platform {

class SystemNetworkPathSource final : public NetworkPathSource {
    Q_OBJECT
public:
    explicit SystemNetworkPathSource(QObject* parent = nullptr);
    ~SystemNetworkPathSource() override;

    void start() override;

    // The path as it is now.
    static NetworkPath currentPath();

private:
    void refresh();
    void followReachability();
    bool openRoutingSocket();
    void drainRoutingSocket();

    bool started_ = false;
    bool reachabilityLoaded_ = false;
    int routingSocket_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer fallbackPoll_;
    std::optional<NetworkPath> lastEmitted_;
};

} // namespace tarnwick::platform
