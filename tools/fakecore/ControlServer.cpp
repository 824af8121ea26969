/*
 * Opens a Unix stream socket with plain system calls, then hands the listening descriptor to a
 * QLocalServer, whose connections each become an HttpSession. listen reports a failure as text and
 * leaves no descriptor open; close ends serving, and the destructor calls it.
 */
#include "tools/fakecore/ControlServer.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::fakecore {

namespace {
// Codes not listed here use the system's text with a small first letter.
std::string goErrnoText(int err) {
    switch (err) {
    case EADDRINUSE:
        return "address already in use";
    case EACCES:
        return "permission denied";
    case ENOENT:
        return "no such file or directory";
    case EINVAL:
        return "invalid argument";
    default: {
        std::string text = std::strerror(err);
        if (!text.empty())
            text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        return text;
    }
    }
}
} // namespace

ControlServer::ControlServer(RequestHandler& handler, const Behaviour& behaviour, RequestLog* log,
                             QObject* parent)
    : QObject(parent)
    , handler_(handler)
    , behaviour_(behaviour)
    , log_(log) {}

ControlServer::~ControlServer() {
    close();
}

std::optional<std::string> ControlServer::listen(const std::string& path) {
    const std::string prefix = "listen unix " + path + ": ";
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for a closing zero byte, hence >=; with the 108-byte sun_path of Linux
    // the longest accepted path has 107 bytes.
    if (path.size() >= sizeof addr.sun_path)
        return prefix + "bind: invalid argument";
    std::memcpy(addr.sun_path, path.data(), path.size());

    ::unlink(path.c_str());
    // The unlink comes first because bind fails with EADDRINUSE on an existing file, even one
    // whose process is gone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return prefix + "socket: " + goErrnoText(errno);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // The code is saved first because close may overwrite errno.
        const int err = errno;
        ::close(fd);
        return prefix + "bind: " + goErrnoText(err);
    }
    if (::listen(fd, 128) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return prefix + "listen: " + goErrnoText(err);
    }
    ::chmod(path.c_str(), 0666);

    server_ = new QLocalServer(this);
    if (!server_->listen(static_cast<qintptr>(fd))) {
        ::close(fd);
        ::unlink(path.c_str());
        // The text has to be read before the server is deleted.
        const std::string text = server_->errorString().toStdString();
        delete server_;
        server_ = nullptr;
        return prefix + text;
    }
    path_ = path;
    connect(server_, &QLocalServer::newConnection, this, &ControlServer::onNewConnection);
    return std::nullopt;
}

// Clearing server_ makes a second call return early, so the destructor does not unlink the path
// again after an explicit close.
void ControlServer::close() {
    if (!server_)
        return;
    server_->close();
    delete server_;
    server_ = nullptr;
    ::unlink(path_.c_str());
}

void ControlServer::onNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        auto* session = new HttpSession(socket, handler_, behaviour_, log_, this);
        // The session may still be running its own code when it emits closed, so it is deleted
        // later from the event loop.
        connect(session, &HttpSession::closed, session, &QObject::deleteLater);
    }
}

} // namespace tarnwick::fakecore

#include "moc_ControlServer.cpp"
