/*
 * Holds up to three loopback TCP listeners, one per proxy kind, and reports which ports are really
 * bound. apply hands each wanted port to open, which keeps a live listener whose port is unchanged
 * and otherwise replaces it, and stores the result in running_. A failure becomes a log line,
 * worded by goListenError when the socket calls fail, and a port of 0. Each Slot owns its server,
 * so resetting the slot closes the socket.
 */
#include "tools/fakecore/PortListeners.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::fakecore {

PortListeners::PortListeners(CoreLogger& logger, QObject* parent)
    : QObject(parent)
    , logger_(logger) {}

// Defined here because the header only declares QTcpServer, and deleting the servers needs the
// complete type.
PortListeners::~PortListeners() = default;

std::string PortListeners::goListenError(int port, int errorNumber) {
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    // Tested before the error number, since open makes no socket for a port above 65535 and passes
    // 0 as the error.
    if (port < 0 || port > 65535)
        return "listen tcp " + addr + ": address " + std::to_string(port) + ": invalid port";
    std::string text;
    switch (errorNumber) {
    case EADDRINUSE:
        text = "address already in use";
        break;
    case EACCES:
        text = "permission denied";
        break;
    case EADDRNOTAVAIL:
        text = "cannot assign requested address";
        break;
    default: {
        text = std::strerror(errorNumber);
        if (!text.empty())
            text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    }
    return "listen tcp " + addr + ": bind: " + text;
}

int PortListeners::open(Slot& slot, int port, const char* kind, const char* successLine, int errorRepeats) {
    // A port that failed earlier has the same wanted value but no server, so the next apply tries
    // it again.
    if (slot.wanted == port && (slot.server || port <= 0))
        return slot.server ? port : 0;
    slot.server.reset();
    slot.wanted = port;
    if (port <= 0)
        return 0;

    int err = 0;
    int fd = -1;
    if (port <= 65535) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            err = errno;
        } else {
            // Lets a port be bound again while old connections on it are still in TIME_WAIT.
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
                // Saved before close, which may overwrite errno.
                err = errno;
                ::close(fd);
                fd = -1;
            }
        }
    }
    if (fd < 0) {
        const std::string line = std::string("Start ") + kind + " server error: " + goListenError(port, err);
        for (int i = 0; i < errorRepeats; ++i)
            logger_.error(line);
        return 0;
    }
    auto server = std::make_unique<QTcpServer>();
    // On success the server owns the descriptor; on failure it is still ours to close.
    if (!server->setSocketDescriptor(fd)) {
        ::close(fd);
        logger_.error(std::string("Start ") + kind + " server error: " + server->errorString().toStdString());
        return 0;
    }
    // Never proxies: every accepted connection is closed at once.
    QTcpServer* raw = server.get();
    connect(raw, &QTcpServer::newConnection, raw, [raw] {
        // One signal may stand for several waiting connections, so the loop drains them all.
        while (QTcpSocket* s = raw->nextPendingConnection()) {
            s->abort();
            s->deleteLater();
        }
    });
    slot.server = std::move(server);
    logger_.info(std::string(successLine) + "127.0.0.1:" + std::to_string(port));
    return port;
}

void PortListeners::apply(int mixedPort, int httpPort, int socksPort) {
    // The order decides who gets a port wanted twice: the first call binds it and the later one
    // logs the address as in use.
    running_.mixedPort =
        open(mixed_, mixedPort, "Mixed(http+socks)", "Mixed(http+socks) proxy listening at: ", 1);
    // The core logs an HTTP listener failure twice.
    running_.port = open(http_, httpPort, "HTTP", "HTTP proxy listening at: ", 2);
    running_.socksPort = open(socks_, socksPort, "SOCKS", "SOCKS proxy listening at: ", 1);
}

void PortListeners::closeAll() {
    // A fresh slot also resets wanted to 0, so applying the same ports later opens them again.
    mixed_ = Slot{};
    http_ = Slot{};
    socks_ = Slot{};
    running_ = RunningPorts{};
}

} // namespace tarnwick::fakecore

#include "moc_PortListeners.cpp"
