#pragma once
// Blocking HTTP/1.1 exchanges with the core over its Unix socket: one per connection (connect,
// send, read, close), or one after the other on a connection kept open between them.

#include "common/coreapi/HttpReply.h"
#include "common/coreapi/QueryEncoding.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace tarnwick::api {

class ClashAPIError;
class ExchangeHalt;

// Each single send or receive waits at most this long.
inline constexpr std::chrono::milliseconds kSocketTimeout{15000};

// Longest socket path in bytes: the path and its zero byte must fit the 104-byte path field.
inline constexpr qsizetype kMaxSocketPathBytes = 103;

// The user id of the process serving a connected Unix socket (SO_PEERCRED), or nothing.
using PeerUidReader = std::optional<uid_t> (*)(int fd);
std::optional<uid_t> readPeerUid(int fd);

struct SocketEndpoint {
    QString socketPath;
    QString secret; // empty: no Authorization header
    std::chrono::milliseconds ioTimeout = kSocketTimeout;
    // When set, a server that is neither this user nor root is refused right after connecting,
    // before anything is sent: another user's process on the path must not see or answer our
    // requests. `peerUid` reads the server's id (tests inject a foreign one).
    std::optional<uid_t> trustedUid;
    PeerUidReader peerUid = &readPeerUid;
    // When set, a halt ends the exchanges under way and refuses new ones (ExchangeHalted).
    std::shared_ptr<ExchangeHalt> halt;
};

// How one reply is read: its kind and the client's limits on it.
struct ReplyPolicy {
    ReplyClass replyClass = ReplyClass::ordinary;
    qsizetype cap = 0;
    qsizetype decodedLimit = kMaxDecodedChunkedBytes;
};

struct ApiRequest {
    QString method;
    QString path; // may already carry a query string
    std::optional<QByteArray> body;
    std::optional<QList<QueryItem>> queryItems;
    // None: the tray's limits for the path (replyClassFor, replyCap).
    std::optional<ReplyPolicy> policy;
    // None: the endpoint's time-out for each send and receive.
    std::optional<std::chrono::milliseconds> ioTimeout;
};

// Connects `fd` to the endpoint's socket and checks who serves it. Throws ClashAPIError
// socketError ("<tooLongPrefix><path>" without connecting, "Failed to connect: <text>",
// or an untrusted server).
void connectEndpoint(int fd, const SocketEndpoint& endpoint, const QString& tooLongPrefix);
// The check alone, on a connected socket: nothing without a trustedUid; socketError for a
// server that is neither that user nor root, or whose credentials cannot be read.
void checkPeer(int fd, const SocketEndpoint& endpoint);
// True for the socketError of that check.
bool isUntrustedPeer(const ClashAPIError& error);

// Runs the whole exchange on the calling thread and returns the body of a 2xx reply. Throws
// ClashAPIError: socketError when the socket cannot be made, the path is too long (no connect
// is tried) or connect fails; connectionFailed when a send fails (never a SIGPIPE); the reply
// errors of finishReply. The socket is closed on every way out. The reply is received into the
// thread's reply buffer (ReplyBuffer.h), which the caller may hand back once it is done with it;
// a small body comes in an array of its own (ownBody), and a failed reply leaves the buffer kept.
QByteArray performExchange(const SocketEndpoint& endpoint, const ApiRequest& request);

// The same with the request's bytes as given, for a probe whose request carries only the
// headers it names; the endpoint's secret is not added. The reply is read as `policy` says.
QByteArray performRawExchange(const SocketEndpoint& endpoint, QByteArrayView requestBytes,
                              const ReplyPolicy& policy);

// Exchanges one after the other on one connection kept open between them, for a caller that
// sends many small bodiless requests in a row that may be sent twice (the location look-ups):
// each saves the socket, its time-outs, connect and close. One thread; closed with the object.
class KeptConnection {
public:
    explicit KeptConnection(SocketEndpoint endpoint);
    ~KeptConnection();
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;

    // `head` (made with ConnectionUse::keep) on the kept connection, or on a new one: the body as
    // performRawExchange gives it, with its errors. The connection stays open only after a
    // reply that leaves it so (ReplyReader::leavesConnectionOpen). A kept connection the core
    // closed meanwhile (the send refused, or closed with nothing received) is replaced once and
    // the request sent again.
    QByteArray exchange(QByteArrayView head, const ReplyPolicy& policy);
    bool isOpen() const { return fd_ >= 0; }

private:
    // One send and reply on the open connection; closes nothing (a halt may be watching it).
    struct Attempt {
        std::optional<QByteArray> body;
        std::exception_ptr error;
        bool close = false; // the connection is of no further use
    };
    Attempt exchangeOnce(QByteArrayView head, const ReplyPolicy& policy, bool reused);
    void open();
    void close();

    const SocketEndpoint endpoint_;
    int fd_ = -1;
};

} // namespace tarnwick::api
