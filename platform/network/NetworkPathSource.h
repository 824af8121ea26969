#pragma once
// Where network path updates come from: the system monitor in the app, a fake in tests.

#include "platform/network/NetworkPath.h"

#include <QObject>

namespace tarnwick::platform {

class NetworkPathSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Begins delivering `pathUpdated`, starting with the current path. Called once.
    virtual void start() = 0;

Q_SIGNALS:
    // Delivered on the thread the source lives on.
    void pathUpdated(const tarnwick::platform::NetworkPath& path);
};

// Never reports anything.
class NullNetworkPathSource final : public NetworkPathSource {
    Q_OBJECT
public:
    using NetworkPathSource::NetworkPathSource;
    void start() override {}
};

} // namespace tarnwick::platform
