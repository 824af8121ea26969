/*
 * Keeps one GET "/traffic" reply open and turns it into samples that a consumer takes one by one
 * with next(). Starting a stream launches a detached pump on the owner's thread, which has the
 * worker connect and then do one receive after another; after each it puts the samples in a buffer
 * and resumes the waiting consumer. The descriptor and the cancelled flag are shared between
 * threads under a mutex, while the buffer, the end flag and the waiter belong to the owner's
 * thread. Cancelling ends the consumer's side at once, and the pump closes the socket later.
 */
#include "menubar/api/ClashSSEClient.h"

#include "common/async/Cancellation.h"
#include "common/async/SerialWorker.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/RequestBytes.h"
#include "common/coreapi/SocketIo.h"
#include "common/coreapi/UnixSocketExchange.h"
#include "menubar/api/TrafficStreamParser.h"
#include "menubar/services/Logger.h"

#include <cerrno>
#include <coroutine>
#include <deque>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::api {

namespace {
constexpr qsizetype kReceiveBufferSize = 4096;
const QString kCategory = QStringLiteral("API");
} // namespace

struct TrafficStreamState {
    // The socket is shared between the reader and cancel(); only the pump closes it, after
    // the reader's last call has returned, so a shutdown never meets a reused descriptor.
    std::mutex mutex;
    int fd = -1;
    // Never reset: a state serves a single stream, and a new stream gets a new state.
    bool cancelled = false;

    // Reader thread only.
    TrafficStreamParser parser;

    // Owner thread only.
    std::deque<TrafficInfo> buffer;
    bool ended = false;
    // Room for one consumer: a next() must finish before another is awaited, or its handle would
    // be overwritten.
    std::coroutine_handle<> waiter;

    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    int socket() {
        std::lock_guard lock(mutex);
        return fd;
    }

    // Any thread: wakes a receive blocked on the socket, which then returns 0.
    void stopReading() {
        std::lock_guard lock(mutex);
        cancelled = true;
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }

    void closeSocket() {
        int closing = -1;
        {
            std::lock_guard lock(mutex);
            closing = fd;
            // Cleared under the lock before the close, so a later stopReading() finds -1 and
            // leaves the descriptor alone.
            fd = -1;
        }
        if (closing >= 0)
            ::close(closing);
    }

    // The handle is taken out before it is resumed: the consumer may run straight into its next
    // wait and store a new one, which must not be wiped afterwards.
    void wake() {
        if (waiter)
            std::exchange(waiter, {}).resume();
    }

    void deliver(const QList<TrafficInfo>& samples) {
        // A receive that was under way during cancel() may still bring samples; they are dropped.
        if (ended)
            return;
        for (const TrafficInfo& sample : samples) {
            buffer.push_back(sample);
            // A slow consumer loses the oldest samples first, so what it reads stays recent and
            // the memory bounded.
            if (qsizetype(buffer.size()) > TrafficStream::kMaxBufferedSamples)
                buffer.pop_front();
        }
        // An empty batch must not wake the consumer, because next() takes an empty buffer after a
        // wait as the end of the stream.
        if (!buffer.empty())
            wake();
    }

    // Runs twice for a cancelled stream, from cancel() and at the end of the pump; the second time
    // no one is waiting. Samples still buffered stay readable.
    void finish() {
        ended = true;
        wake();
    }

    // Owner thread: ends the stream for its consumer at once; the pump winds down by itself.
    void cancel() {
        stopReading();
        buffer.clear();
        finish();
    }
};

namespace {

struct ReadResult {
    QList<TrafficInfo> samples;
    bool done = false;
    QString reason; // why reading ended, when it ended by itself
};

// Worker thread: connects and sends the request. The socket stays registered in `s` until the
// pump closes it.
void openStream(SocketEndpoint endpoint, std::shared_ptr<TrafficStreamState> s) {
    const QByteArray head = buildStreamRequestHead(QStringLiteral("/traffic"), endpoint.secret);
    const QByteArray path = endpoint.socketPath.toUtf8();
    // Checked before a socket exists, so there is nothing to close on this path.
    if (path.size() > kMaxSocketPathBytes)
        throw ClashAPIError::socketError(QStringLiteral("Socket path too long"));
    const int fd = openUnixSocket();
    if (fd < 0)
        throw ClashAPIError::socketError(QStringLiteral("Failed to create socket"));
    {
        // Testing the flag and registering the descriptor under one lock leaves no gap: cancel()
        // either finds the socket to shut down or has set the flag seen here.
        std::lock_guard lock(s->mutex);
        if (s->cancelled) {
            ::close(fd);
            throw async::CancelledError();
        }
        s->fd = fd;
    }
    if (const int error = connectUnixSocket(fd, path))
        throw ClashAPIError::connectionFailed(QStringLiteral("connect failed: ") + systemErrorText(error));
    if (const int error = sendAllBytes(fd, head)) {
        throw ClashAPIError::connectionFailed(error > 0
                                                  ? QStringLiteral("send failed: ") + systemErrorText(error)
                                                  : QStringLiteral("send wrote nothing"));
    }
}

// Worker thread: one receive (blocking, no time-out; cancel() wakes it) and the samples it completes.
ReadResult readSome(std::shared_ptr<TrafficStreamState> s) {
    ReadResult result;
    // Catches a cancel that came between two receives, before blocking again.
    if (s->isCancelled()) {
        result.done = true;
        return result;
    }
    char buffer[kReceiveBufferSize];
    ssize_t n = 0;
    do {
        n = ::recv(s->socket(), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        const QString reason = n == 0 ? QStringLiteral("the core closed the connection")
                                      : QStringLiteral("receive failed: ") + systemErrorText(errno);
        // An end before the header block is complete is thrown as a failure; once the head has
        // been read, it is an ordinary end with a reason.
        if (s->parser.state() == TrafficStreamParser::State::readingHead && !s->isCancelled())
            throw ClashAPIError::connectionFailed(reason + QStringLiteral(" before the header block"));
        result.done = true;
        result.reason = reason;
        return result;
    }
    // Samples need not line up with receives: the parser is kept in the state, so it can carry a
    // partial one over to the next call.
    result.samples = s->parser.feed(QByteArrayView(buffer, n));
    if (s->parser.state() == TrafficStreamParser::State::ended) {
        result.done = true;
        result.reason = s->parser.endReason();
    }
    if (s->isCancelled())
        result.done = true;
    return result;
}

// Owner thread, detached: reads the stream through the worker until it ends, then closes the
// socket and ends the stream for its consumer. Failures end the stream; they are only logged.
QCoro::Task<void> pump(std::shared_ptr<async::SerialWorker> worker, SocketEndpoint endpoint,
                       std::shared_ptr<TrafficStreamState> s) {
    try {
        co_await worker->run(&openStream, endpoint, s);
        for (;;) {
            ReadResult result = co_await worker->run(&readSome, s);
            // Delivered before `done` is looked at, since the last receive can bring samples along
            // with the end.
            s->deliver(result.samples);
            if (result.done) {
                if (!s->isCancelled())
                    logInfo(kCategory, QStringLiteral("Traffic stream ended: ") + result.reason);
                break;
            }
        }
    } catch (const ClashAPIError& error) {
        if (!s->isCancelled()) {
            QString line = QStringLiteral("Traffic stream failed: ") + error.text();
            if (!error.detail().isEmpty())
                line += QStringLiteral(" (") + error.detail() + QLatin1Char(')');
            logWarning(kCategory, line);
        }
    } catch (const async::CancelledError&) {
        // Cancelled before it connected.
    } catch (const std::exception& error) {
        logError(kCategory, QStringLiteral("Traffic stream failed: ") + QString::fromUtf8(error.what()));
    }
    // Reached after a normal end and after a caught exception alike. No worker call is pending by
    // now, so the descriptor is no longer in use.
    s->closeSocket();
    s->finish();
}

struct SampleWait {
    TrafficStreamState* state;
    // With a sample buffered or the stream ended there is no suspension; otherwise deliver() or
    // finish() resumes the stored handle.
    bool await_ready() const noexcept { return !state->buffer.empty() || state->ended; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace

TrafficStream::TrafficStream(std::shared_ptr<TrafficStreamState> state)
    : state_(std::move(state)) {}

TrafficStream& TrafficStream::operator=(TrafficStream&& other) noexcept {
    if (this != &other) {
        // The pump holds its own reference to the state, so replacing ours without a cancel would
        // leave the old stream reading for no one.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

TrafficStream::~TrafficStream() {
    cancel();
}

QCoro::Task<std::optional<TrafficInfo>> TrafficStream::next() {
    // Keeps the state alive through the wait, even if the stream object is destroyed or reassigned
    // meanwhile.
    std::shared_ptr<TrafficStreamState> s = state_;
    if (!s)
        co_return std::nullopt;
    co_await SampleWait{s.get()};
    if (s->buffer.empty())
        co_return std::nullopt;
    TrafficInfo sample = s->buffer.front();
    s->buffer.pop_front();
    co_return sample;
}

void TrafficStream::cancel() {
    if (state_)
        state_->cancel();
}

bool TrafficStream::isEnded() const {
    // Samples left after the end still count: the stream is over only once next() has handed them
    // out.
    return !state_ || (state_->ended && state_->buffer.empty());
}

struct ClashSSEClient::State {
    SocketEndpoint endpoint;
    std::shared_ptr<async::SerialWorker> worker;
    // Weak, so the client does not keep a finished stream's state and buffer alive.
    std::weak_ptr<TrafficStreamState> current;
};

ClashSSEClient::ClashSSEClient(QString socketPath, QString secret)
    : state_(std::make_shared<State>(
          State{SocketEndpoint{std::move(socketPath), std::move(secret)},
                std::make_shared<async::SerialWorker>(QStringLiteral("ClashSSEClient")),
                {}})) {}

ClashSSEClient::~ClashSSEClient() = default;

const QString& ClashSSEClient::socketPath() const {
    return state_->endpoint.socketPath;
}

const QString& ClashSSEClient::secret() const {
    return state_->endpoint.secret;
}

TrafficStream ClashSSEClient::trafficStream() {
    // Both streams would share one worker, and the old one's blocking receive would keep the new
    // one from connecting; the cancel wakes it.
    if (const std::shared_ptr<TrafficStreamState> previous = state_->current.lock())
        previous->cancel();
    auto s = std::make_shared<TrafficStreamState>();
    state_->current = s;
    pump(state_->worker, state_->endpoint, s); // detached: its frame lives until the stream ends
    return TrafficStream(s);
}

} // namespace tarnwick::api
