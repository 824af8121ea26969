#pragma once
// The proxy listeners the core opens on 127.0.0.1 (mixed, HTTP, SOCKS). They accept and drop
// connections: the stand-in never proxies traffic, it only holds the ports.

#include "tools/fakecore/CoreLogger.h"
#include "tools/fakecore/GeneralConfigJson.h"

#include <QObject>

#include <memory>
#include <string>

class QTcpServer;

namespace tarnwick::fakecore {

class PortListeners : public QObject {
    Q_OBJECT
public:
    explicit PortListeners(CoreLogger& logger, QObject* parent = nullptr);
    ~PortListeners() override;

    // Re-creates listeners whose port changed; a port that cannot be bound logs the core's
    // "Start … server error" line and reads 0 afterwards.
    void apply(int mixedPort, int httpPort, int socksPort);
    const RunningPorts& running() const { return running_; }
    void closeAll();

    // "listen tcp 127.0.0.1:N: bind: address already in use" and the like.
    static std::string goListenError(int port, int errorNumber);

private:
    struct Slot {
        int wanted = 0;
        std::unique_ptr<QTcpServer> server;
    };
    // Returns the bound port, or 0.
    int open(Slot& slot, int port, const char* kind, const char* successLine, int errorRepeats);

    CoreLogger& logger_;
    Slot mixed_, http_, socks_;
    RunningPorts running_;
};

} // namespace tarnwick::fakecore
