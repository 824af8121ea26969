#include "helper/HelperServer.h"

#include "common/deadline/Deadline.h"
#include "common/helperproto/HelperProtocol.h"
#include "helper/HelperError.h"
#include "helper/Json.h"
#include "helper/Replies.h"
#include "helper/RequestReader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tarnwick::helper {

namespace proto = tarnwick::helperproto;

namespace {

void sendAll(int fd, const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the client has gone or stopped reading; nothing to do about it
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

// After the reply to a request that was cut off: the peer may still be writing the rest of it.
// Closing with its bytes unread would reset the connection and lose the reply, so the helper
// says it is done writing and reads on until the peer closes, bounded in bytes and time.
void finishCutOffRequest(int fd, std::chrono::milliseconds limit) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char discard[4096];
    for (std::size_t dropped = 0; dropped < 16 * proto::kMaxRequestBytes;) {
        const int left = pollTimeoutUntil(deadline);
        if (left == 0)
            return;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, left);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue; // the clock, not the poll, says when the time is up
        if (ready < 0)
            return;
        const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;
        dropped += static_cast<std::size_t>(n);
    }
}

} // namespace

HelperServer::HelperServer(HelperService& service)
    : service_(service)
    , refusals_(service.log()) {}

bool HelperServer::listen() {
    HelperLog& log = service_.log();
    const std::string& path = service_.config().socketPath;
    ::unlink(path.c_str()); // left from an earlier run

    // Non-blocking, so a connection gone between poll and accept cannot hold the loop.
    serverSocket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (serverSocket_ < 0) {
        log.error("Failed to create socket");
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        log.error("Failed to bind socket");
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(serverSocket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        log.error("Failed to bind socket");
        return false;
    }
    if (::listen(serverSocket_, SOMAXCONN) != 0) {
        log.error("Failed to listen socket");
        return false;
    }
    // Anyone may connect; who is served is decided per connection from SO_PEERCRED, so that a
    // refused user gets "Permission denied" rather than a bare connection error.
    ::chmod(path.c_str(), 0666);
    if (::chown(path.c_str(), 0, 0) != 0) {
        // Not root (tests): the socket stays the helper's own.
    }
    log.info("Service started: " + path);
    return true;
}

void HelperServer::serveForever() {
    for (;;) {
        service_.idle();
        // Wakes when a period of counted refusals ends, so that its count is written then.
        int timeoutMs = -1;
        if (const auto due = refusals_.flush(Clock::now())) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
            timeoutMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
        }
        pollfd listening{serverSocket_, POLLIN, 0};
        if (::poll(&listening, 1, timeoutMs) <= 0)
            continue; // EINTR from SIGCHLD lands here too: the loop reaps, then waits again
        const int fd = ::accept4(serverSocket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        admit(fd);
    }
}

void HelperServer::refuse(int fd, std::string_view error) {
    // The reply fits the socket's buffer; what the peer already sent is dropped first, so that
    // closing does not turn the peer's read of the reply into a connection reset.
    // Bounded, so a peer that keeps writing cannot hold the accept loop here.
    char discard[4096];
    for (std::size_t dropped = 0; dropped < proto::kMaxRequestBytes;) {
        const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (n <= 0)
            break;
        dropped += static_cast<std::size_t>(n);
    }
    const std::string bytes = toJson(errorReply(error));
    (void)::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

void HelperServer::admit(int fd) {
    const auto peer = admitted(fd);
    if (!peer)
        return;
    const auto deadline = Clock::now() + std::chrono::milliseconds(proto::kRequestDeadlineMs);
    try {
        std::thread(&HelperServer::serveConnection, this, fd, *peer, deadline).detach();
    } catch (const std::system_error& e) {
        service_.log().error(std::string("Failed to start a connection thread: ") + e.what());
        release(peer->uid);
        refuse(fd, proto::text::kTooManyConnections);
    }
}

void HelperServer::handleClient(int fd) {
    const auto peer = admitted(fd);
    if (!peer)
        return;
    serveConnection(fd, *peer, Clock::now() + std::chrono::milliseconds(proto::kRequestDeadlineMs));
}

std::optional<PeerCredentials> HelperServer::admitted(int fd) {
    HelperLog& log = service_.log();
    const auto peer = peerCredentials(fd);
    if (!peer) {
        log.warn("Permission denied: no peer credentials");
        refuse(fd, proto::text::kPermissionDenied);
        return std::nullopt;
    }
    if (!service_.isAllowed(*peer)) {
        refusals_.refused(peer->uid, proto::text::kPermissionDenied,
                          " for uid " + std::to_string(peer->uid) + " (pid " + std::to_string(peer->pid) +
                              ")",
                          Clock::now());
        refuse(fd, proto::text::kPermissionDenied);
        return std::nullopt;
    }
    {
        std::lock_guard lock(mutex_);
        int& mine = openByUser_[peer->uid];
        if (mine >= proto::kMaxConnectionsPerUser || open_ >= proto::kMaxConnections) {
            if (mine == 0)
                openByUser_.erase(peer->uid);
            refusals_.refused(peer->uid, proto::text::kTooManyConnections,
                              ": uid " + std::to_string(peer->uid) + " (pid " + std::to_string(peer->pid) +
                                  ")",
                              Clock::now());
            refuse(fd, proto::text::kTooManyConnections);
            return std::nullopt;
        }
        ++mine;
        ++open_;
    }
    return peer;
}

void HelperServer::release(uid_t uid) {
    std::lock_guard lock(mutex_);
    if (--openByUser_[uid] <= 0)
        openByUser_.erase(uid);
    --open_;
}

void HelperServer::serveConnection(int fd, PeerCredentials peer, Clock::time_point deadline) {
    // Ended cores interrupt the accept loop, which collects them, not this thread.
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &childSignal, nullptr);

    HelperLog& log = service_.log();
    // A client that stops reading cannot hold this thread either.
    timeval sendTimeout{proto::kRequestTimeoutMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    const RequestRead request =
        readRequest(fd, proto::kMaxRequestBytes, std::chrono::milliseconds(proto::kRequestTimeoutMs));
    if (request.bytes.empty()) {
        if (request.status == RequestRead::Status::TimedOut)
            log.warn("Request timed out before any data");
        ::close(fd);
        release(peer.uid);
        return;
    }

    switch (request.status) {
    case RequestRead::Status::Complete:
    case RequestRead::Status::EndOfStream:
        break;
    case RequestRead::Status::TooLarge:
        log.warn("Request larger than " + std::to_string(proto::kMaxRequestBytes) + " bytes");
        break;
    case RequestRead::Status::TimedOut:
        log.warn("Request not complete in time");
        break;
    case RequestRead::Status::Failed:
        log.warn("Request read failed");
        break;
    }

    std::string command;
    JsonValue params;
    bool valid =
        request.status == RequestRead::Status::Complete || request.status == RequestRead::Status::EndOfStream;
    if (valid) {
        try {
            params = parseJson(request.bytes);
            const auto name = params.stringMember(proto::key::kCommand);
            valid = params.isObject() && name.has_value();
            if (valid)
                command = *name;
        } catch (const JsonError& e) {
            log.warn("Invalid request: " + e.description());
            valid = false;
        }
    }

    JsonValue result;
    if (!valid) {
        result = errorReply(proto::text::kInvalidRequestFormat);
    } else {
        log.info("Command: " + command);
        try {
            result = service_.executeCommand(command, params, peer, deadline);
        } catch (const std::exception& e) {
            // Handlers answer their own failures; this is the last guard so the helper stays up.
            log.error("Command failed: " + std::string(e.what()));
            result = errorReply(e.what());
        }
    }
    sendAll(fd, toJson(result));
    if (request.status == RequestRead::Status::TooLarge)
        finishCutOffRequest(fd, std::chrono::milliseconds(proto::kRequestTimeoutMs));
    ::close(fd);
    release(peer.uid);
}

} // namespace tarnwick::helper
