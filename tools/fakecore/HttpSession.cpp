/*
 * Serves one client connection: bytes from the socket go to the parser, requests to the handler,
 * and replies back as a queue of write, pause, close and call steps. Requests are answered one at
 * a time; busy_ holds later ones in the parser until finishReply clears it. runQueue carries out
 * the steps and resumes by timer after a pause. Configured misbehaviour, such as delays, splits
 * and early closing, shapes those steps. A stream reply turns the connection for good into a
 * writer of the source's events.
 */
#include "tools/fakecore/HttpSession.h"

#include "tools/fakecore/RequestLog.h"
#include "tools/fakecore/StreamSource.h"

#include <QLocalSocket>
#include <QTimer>

#include <chrono>

namespace tarnwick::fakecore {

namespace {
// A client that stops reading makes the stream drop events instead of growing without bound.
constexpr qint64 kStreamBacklogLimit = 4 * 1024 * 1024;
// Connections so far: each draws its own loose framing from the seed.
std::uint64_t sessionsOpened = 0;
} // namespace

HttpSession::HttpSession(QLocalSocket* socket, RequestHandler& handler, const Behaviour& behaviour,
                         RequestLog* log, QObject* parent)
    : QObject(parent)
    , socket_(socket)
    , handler_(handler)
    , behaviour_(behaviour)
    , log_(log)
    , loose_(mix64(behaviour.looseWireSeed + ++sessionsOpened)) {
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, &HttpSession::onReadyRead);
    connect(socket_, &QLocalSocket::disconnected, this, &HttpSession::closed);
    // Data or a disconnect that came before the connections above raised no signal here, so both
    // are checked once. Doing it from the event loop gives the creator time to connect to
    // closed().
    QTimer::singleShot(0, this, [this] {
        if (socket_->state() == QLocalSocket::UnconnectedState)
            Q_EMIT closed();
        else
            onReadyRead();
    });
}

HttpSession::~HttpSession() {
    // The source is shared and may outlive the session, so its signals are cut before the members
    // that onStreamLine uses are gone.
    if (stream_)
        stream_->disconnect(this);
}

void HttpSession::onReadyRead() {
    const QByteArray data = socket_->readAll();
    // During a stream, input is still read but thrown away, so it does not pile up in the socket.
    if (!data.isEmpty() && !streaming_)
        parser_.feed(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    pump();
}

void HttpSession::pump() {
    while (!busy_ && !closing_ && !streaming_) {
        HttpRequest request;
        HttpParseFailure failure;
        switch (parser_.next(request, failure)) {
        case HttpRequestParser::Result::NeedMore:
            return;
        case HttpRequestParser::Result::Failed:
            closing_ = true;
            push({Step::Kind::Write, failure.replyBytes()});
            push({Step::Kind::Close});
            runQueue();
            return;
        case HttpRequestParser::Result::Request: {
            if (log_)
                log_->append(request);
            // Set before the reply is made, because one without delays or pauses finishes inside
            // respond and clears it again; the loop then goes straight on to the next buffered
            // request.
            busy_ = true;
            const bool misbehave = behaviour_.misbehavesOn(request.path());
            Reply reply = handler_.handle(request);
            const bool closing = request.wantsClose() || reply.close;
            respond(std::move(reply), closing, misbehave);
            break;
        }
        }
    }
}

void HttpSession::respond(Reply reply, bool closing, bool misbehave) {
    if (reply.stream) {
        beginStream(std::move(reply.stream), closing, misbehave);
        return;
    }
    const int wait = reply.delayMs + (misbehave ? behaviour_.slowMs : 0);
    if (wait <= 0) {
        if (reply.beforeSend)
            reply.beforeSend();
        deliver(reply, closing, misbehave);
        return;
    }
    // The reply must outlive this call, so the callback shares ownership of it. With `this` as
    // context, the timer does nothing once the session is destroyed.
    auto shared = std::make_shared<Reply>(std::move(reply));
    // Precise: a coarse timer may fire a little early, and a slow answer is never quicker than told.
    QTimer::singleShot(wait, Qt::PreciseTimer, this, [this, shared, closing, misbehave] {
        if (shared->beforeSend)
            shared->beforeSend();
        deliver(*shared, closing, misbehave);
    });
}

void HttpSession::deliver(const Reply& reply, bool closing, bool misbehave) {
    FramingOptions framing;
    if (misbehave) {
        framing.alwaysChunked = behaviour_.alwaysChunked;
        framing.chunkSize = behaviour_.chunkSize;
        if (behaviour_.looseWireSeed != 0)
            framing.loose = &loose_;
    }
    WirePlan plan = frameReply(reply, closing, framing, std::chrono::system_clock::now());
    // Counted anew for each reply, so closeAfterBytes applies to a single reply and not to the
    // whole connection.
    bytesSent_ = 0;
    std::vector<std::pair<std::string, int>> segments;
    segments.emplace_back(std::move(plan.head), 0);
    if (!plan.body.empty())
        segments.emplace_back(std::move(plan.body), 0);
    if (!plan.last.empty())
        segments.emplace_back(std::move(plan.last), misbehave ? behaviour_.finalChunkDelayMs : 0);
    queueSegments(std::move(segments), misbehave);
    // A server may close a kept connection after any reply without saying so beforehand.
    const bool hangUp = closing || (misbehave && behaviour_.looseWireSeed != 0 && loose_.chance(12));
    // Queued last so that it runs after the writes and pauses. A Close step before it clears the
    // queue, and then it does not run.
    push({Step::Kind::Call, {}, 0, [this, hangUp] { finishReply(hangUp); }});
    runQueue();
}

void HttpSession::finishReply(bool closing) {
    if (closing) {
        closing_ = true;
        queue_.clear();
        socket_->disconnectFromServer();
        return;
    }
    busy_ = false;
    // Posted, because this runs as a step inside runQueue and a direct call would start the next
    // reply within that loop. After a reply that ended from a timer, this is what takes up
    // requests already buffered.
    QTimer::singleShot(0, this, &HttpSession::pump);
}

void HttpSession::queueSegments(std::vector<std::pair<std::string, int>> segments, bool misbehave) {
    if (!misbehave) {
        std::string all;
        for (auto& [bytes, pause] : segments)
            all += bytes;
        push({Step::Kind::Write, std::move(all)});
        return;
    }
    // Joins segments that follow each other without a pause; the head stays apart when asked.
    std::vector<std::pair<std::string, int>> merged;
    // With pauses of 0, 0 and 50 for head, body and last chunk, head and body become one write and
    // the last chunk follows 50 ms later. Split::Head with a splitDelayMs of 20 gives three
    // writes, with pauses of 20 and 50 between them.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        auto& [bytes, pause] = segments[i];
        const bool headSplit = i == 1 && behaviour_.split == Behaviour::Split::Head;
        if (!merged.empty() && pause == 0 && !headSplit)
            merged.back().first += bytes;
        else
            merged.emplace_back(std::move(bytes),
                                headSplit ? std::max(pause, behaviour_.splitDelayMs) : pause);
    }
    for (auto& [bytes, pause] : merged) {
        if (pause > 0)
            push({Step::Kind::Pause, {}, pause});
        queueWrite(std::move(bytes), true);
    }
}

void HttpSession::queueWrite(std::string bytes, bool misbehave) {
    if (misbehave && behaviour_.closeAfterBytes) {
        const std::size_t limit = *behaviour_.closeAfterBytes;
        if (bytesSent_ >= limit) {
            push({Step::Kind::Close});
            return;
        }
        // With a limit of 100 and 80 bytes counted so far, a piece of 50 is cut to 20 and followed
        // by Close. A reply of exactly 100 bytes passes without one.
        if (bytesSent_ + bytes.size() > limit) {
            bytes.resize(limit - bytesSent_);
            bytesSent_ = limit;
            if (!bytes.empty())
                push({Step::Kind::Write, std::move(bytes)});
            push({Step::Kind::Close});
            return;
        }
    }
    bytesSent_ += bytes.size();
    if (misbehave && behaviour_.split == Behaviour::Split::Bytes && bytes.size() > behaviour_.splitBytes) {
        // Ten bytes with a splitBytes of 4 become writes of 4, 4 and 2 with a pause between them.
        // splitBytes must be above zero for pos to advance.
        for (std::size_t pos = 0; pos < bytes.size(); pos += behaviour_.splitBytes) {
            if (pos > 0)
                push({Step::Kind::Pause, {}, behaviour_.splitDelayMs});
            push({Step::Kind::Write, bytes.substr(pos, behaviour_.splitBytes)});
        }
        return;
    }
    if (!bytes.empty())
        push({Step::Kind::Write, std::move(bytes)});
}

void HttpSession::runQueue() {
    // running_ stops a step that leads back here from starting a second loop; waiting_ keeps steps
    // queued during a pause from overtaking it.
    if (running_ || waiting_)
        return;
    running_ = true;
    while (!queue_.empty()) {
        Step step = std::move(queue_.front());
        queue_.pop_front();
        switch (step.kind) {
        case Step::Kind::Write:
            // Once the connection is lost, writes are skipped but the queue still drains, so a
            // Call step behind them runs. The flush hands each write on at once, where Qt's buffer
            // could otherwise join it with the next.
            if (socket_->state() == QLocalSocket::ConnectedState) {
                socket_->write(step.bytes.data(), static_cast<qint64>(step.bytes.size()));
                socket_->flush();
            }
            break;
        case Step::Kind::Pause:
            if (step.ms > 0) {
                waiting_ = true;
                QTimer::singleShot(step.ms, Qt::PreciseTimer, this, [this] {
                    waiting_ = false;
                    runQueue();
                });
                // Cleared before leaving, or the timer's call to runQueue would return at once and
                // the queue would stall.
                running_ = false;
                return;
            }
            break;
        case Step::Kind::Close:
            queue_.clear();
            closing_ = true;
            // Qt sends data that is already written before it closes the socket, so the bytes
            // queued ahead of this step are not cut off by it.
            socket_->disconnectFromServer();
            break;
        case Step::Kind::Call:
            step.call();
            break;
        }
    }
    running_ = false;
}

void HttpSession::beginStream(std::shared_ptr<StreamSource> source, bool closing, bool misbehave) {
    streaming_ = true;
    streamClosing_ = closing;
    streamMisbehaves_ = misbehave;
    stream_ = std::move(source);
    // Connected before start, so a line emitted during start is not lost.
    connect(stream_.get(), &StreamSource::line, this, &HttpSession::onStreamLine);
    stream_->start();
}

void HttpSession::onStreamLine(const QByteArray& json) {
    if (socket_->state() != QLocalSocket::ConnectedState || closing_)
        return;
    // Tested before any framing, so an event is dropped whole and chunk boundaries stay intact. A
    // drop before the head has gone out leaves the head to the next event.
    if (socket_->bytesToWrite() > kStreamBacklogLimit)
        return;
    const std::string_view data(json.constData(), static_cast<std::size_t>(json.size()));
    std::string bytes;
    if (!streamHeadSent_) {
        streamHeadSent_ = true;
        // Set once, with the head, so closeAfterBytes covers the stream as a whole and not each
        // event.
        bytesSent_ = 0;
        bytes = streamHead(streamClosing_, std::chrono::system_clock::now());
    }
    if (streamMisbehaves_ && behaviour_.looseWireSeed != 0)
        bytes += encodeLooseChunks(data, loose_);
    else
        bytes += encodeChunks(data, streamMisbehaves_ ? behaviour_.chunkSize : 0);
    queueWrite(std::move(bytes), streamMisbehaves_);
    runQueue();
}

} // namespace tarnwick::fakecore

#include "moc_HttpSession.cpp"
