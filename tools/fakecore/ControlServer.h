#pragma once
// The control socket: a Unix stream socket serving HTTP/1.1 sessions, created the way the core
// creates it (stale file unlinked, parent folder made, mode 0666).

#include "tools/fakecore/Behaviour.h"
#include "tools/fakecore/HttpSession.h"

#include <QObject>

#include <optional>
#include <string>

class QLocalServer;

namespace tarnwick::fakecore {

class RequestLog;

class ControlServer : public QObject {
    Q_OBJECT
public:
    ControlServer(RequestHandler& handler, const Behaviour& behaviour, RequestLog* log,
                  QObject* parent = nullptr);
    ~ControlServer() override;

    // Returns the core's error text ("listen unix /p: bind: …") when the socket cannot be made.
    std::optional<std::string> listen(const std::string& path);
    // Stops serving and removes the socket file.
    void close();

private:
    void onNewConnection();

    RequestHandler& handler_;
    const Behaviour& behaviour_;
    RequestLog* log_;
    QLocalServer* server_ = nullptr;
    std::string path_;
};

} // namespace tarnwick::fakecore
