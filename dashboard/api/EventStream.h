#pragma once
// One of the core's endless event feeds ("/logs", "/traffic") read over a connection of its
// own: a reader thread of its own receives and frames the lines, the thread that opened the
// stream gets the decoded events. The consumer never sees an error: every failure, the core
// closing, or cancel() ends the stream (failures are logged).

#include "common/async/SerialWorker.h"
#include "common/coreapi/EventStreamParser.h"
#include "common/coreapi/UnixSocketExchange.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwick::dashboard {

namespace detail {

// The socket shared by the reader thread and cancel(); only the pump closes it, after the
// reader's last call has returned, so a shutdown never meets a reused descriptor.
struct StreamSocket {
    std::mutex mutex;
    int fd = -1;
    bool cancelled = false;

    bool isCancelled();
    int socket();
    void stopReading(); // any thread: wakes a blocked receive, which then returns 0
    void closeSocket();
};

struct StreamOptions {
    api::SocketEndpoint endpoint;
    QString target;
    // Each receive waits at most this long before the reader looks for a cancellation; none:
    // receives block until data, the core closing or cancel().
    std::optional<std::chrono::milliseconds> receiveTimeout;
    QString name; // for the log
};

// Reader thread: connects, checks the server and sends the request. Throws ClashAPIError.
void openStream(const StreamOptions& options, StreamSocket& socket);

struct ReadOutcome {
    QList<QByteArray> lines;
    bool done = false;
    QString reason; // why reading ended by itself, for the log
};

// Reader thread: one receive and the lines it completes. A receive time-out gives no lines and
// is not the end. Throws ClashAPIError when the connection ends before the header block.
ReadOutcome readLines(StreamSocket& socket, api::EventStreamParser& parser);

void logStreamEnd(const QString& name, const QString& reason, bool failed);

} // namespace detail

// Events waiting beyond this are dropped, oldest first, and counted.
inline constexpr qsizetype kMaxWaitingEvents = 5000;

template <typename T> class EventStream {
public:
    using LineParser = std::optional<T> (*)(QByteArrayView line);

    EventStream() = default;
    EventStream(EventStream&&) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~EventStream() { cancel(); }

    // Starts reading at once; `parse` turns one line into an event or nothing.
    static EventStream open(detail::StreamOptions options, LineParser parse) {
        auto state = std::make_shared<State>();
        state->parse = parse;
        pump(std::make_shared<async::SerialWorker>(options.name), std::move(options), state);
        return EventStream(state);
    }

    // The next event, or nothing once the stream has ended. One waiting caller at a time, on
    // the thread that opened the stream.
    QCoro::Task<std::optional<T>> next() {
        std::shared_ptr<State> s = state_;
        if (!s)
            co_return std::nullopt;
        Wait wait{s.get()};
        co_await wait;
        if (s->buffer.empty())
            co_return std::nullopt;
        T event = std::move(s->buffer.front());
        s->buffer.pop_front();
        co_return event;
    }

    // Ends the stream for its consumer at once and closes its connection.
    void cancel() {
        if (state_) {
            state_->socket.stopReading();
            state_->buffer.clear();
            state_->finish();
        }
    }

    bool isEnded() const { return !state_ || (state_->ended && state_->buffer.empty()); }
    // Events dropped because the consumer fell behind.
    qint64 droppedCount() const { return state_ ? state_->dropped : 0; }

private:
    struct State {
        detail::StreamSocket socket;
        api::EventStreamParser parser; // reader thread only
        LineParser parse = nullptr;
        // Owner thread only.
        std::deque<T> buffer;
        qint64 dropped = 0;
        bool ended = false;
        std::coroutine_handle<> waiter;

        void wake() {
            if (waiter)
                std::exchange(waiter, {}).resume();
        }
        void deliver(const QList<T>& events) {
            if (ended)
                return;
            for (const T& event : events) {
                buffer.push_back(event);
                if (qsizetype(buffer.size()) > kMaxWaitingEvents) {
                    buffer.pop_front();
                    ++dropped;
                }
            }
            if (!buffer.empty())
                wake();
        }
        void finish() {
            ended = true;
            wake();
        }
    };

    struct Wait {
        State* state;
        bool await_ready() const noexcept { return !state->buffer.empty() || state->ended; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept {}
    };

    struct Batch {
        QList<T> events;
        bool done = false;
        QString reason;
    };

    explicit EventStream(std::shared_ptr<State> state)
        : state_(std::move(state)) {}

    static void openOnReader(detail::StreamOptions options, std::shared_ptr<State> s) {
        detail::openStream(options, s->socket);
    }

    static Batch readOnReader(std::shared_ptr<State> s) {
        detail::ReadOutcome outcome = detail::readLines(s->socket, s->parser);
        Batch batch;
        batch.done = outcome.done;
        batch.reason = std::move(outcome.reason);
        for (const QByteArray& line : outcome.lines) {
            if (std::optional<T> event = s->parse(line))
                batch.events.append(std::move(*event));
        }
        return batch;
    }

    // Owner thread, detached: its frame keeps the reader and the state until the stream ends.
    static QCoro::Task<void> pump(std::shared_ptr<async::SerialWorker> worker, detail::StreamOptions options,
                                  std::shared_ptr<State> s) {
        const QString name = options.name;
        QString failure;
        try {
            co_await worker->run(&openOnReader, options, s);
            for (;;) {
                Batch batch = co_await worker->run(&readOnReader, s);
                s->deliver(batch.events);
                if (batch.done) {
                    if (!s->socket.isCancelled())
                        detail::logStreamEnd(name, batch.reason, false);
                    break;
                }
            }
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!failure.isEmpty() && !s->socket.isCancelled())
            detail::logStreamEnd(name, failure, true);
        s->socket.closeSocket();
        s->finish();
    }

    std::shared_ptr<State> state_;
};

} // namespace tarnwick::dashboard
