#pragma once
// Reading one control-API reply: when to stop receiving, and what the finished reply means.

#include "common/coreapi/ChunkedBody.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <utility>

namespace tarnwick::api {

// How a reply is read, from the request path (without query items).
enum class ReplyClass {
    ordinary,     // everything else, "/proxies/<name>" and "/configs?force=true" included
    largeReply,   // "/proxies", "/connections", "/group" and every path starting with "/providers"
    sampleStream, // "/traffic", "/memory": a stream that never ends; two samples are enough
};

ReplyClass replyClassFor(const QString& path);

// What the header block of a reply says (the block up to and including its empty line).
struct ReplyHead {
    std::optional<qint64> status;        // none: the status line is malformed
    bool chunked = false;                // the last transfer coding is "chunked"
    std::optional<qint64> contentLength; // none when absent or unusable
    bool badContentLength = false;       // negative, signed, unreadable or conflicting
    bool closesConnection = false;       // "Connection" lists "close"
};

ReplyHead parseReplyHead(QByteArrayView head);

// Most bytes received for one reply, status line and headers included.
qsizetype replyCap(ReplyClass replyClass);

// What one receive from the core's socket asks room for.
inline constexpr qsizetype kReceiveRoomBytes = 64 * 1024;
// The most it asks for when the reader's buffer has that much room left anyway (a kept buffer
// of a large reply): a reply of megabytes then comes in a few receives instead of a hundred.
inline constexpr qsizetype kLargeReceiveRoomBytes = 1024 * 1024;

// Collects the bytes of one reply and says when reading is done: an ordinary or large reply
// when its body is complete by its Content-Length or chunk framing (a reply with neither is
// read until the core closes), a sample stream once two lines have arrived; any reply at its
// cap. Each call looks only at the bytes that are new.
class ReplyReader {
public:
    // How the body of an ordinary or large reply ends, from its status and headers.
    enum class Framing { noBody, contentLength, chunked, untilClose };

    explicit ReplyReader(ReplyClass replyClass);
    // A client with its own limits: `cap` for the bytes received, `decodedLimit` for a chunked
    // body once decoded (more is an invalid reply, never a shortened body).
    ReplyReader(ReplyClass replyClass, qsizetype cap, qsizetype decodedLimit);

    // Receives into `buffer` (emptied first; its allocation is reused) instead of a fresh one.
    // Before the first append only.
    void reuseBuffer(QByteArray buffer);

    // Adds received bytes; true when reading should stop.
    bool append(QByteArrayView chunk);
    // Room for up to `size` more bytes after those received, to receive into in place instead of
    // through a buffer of its own and a copy; `received(n)` then adds the first `n` of them (0 or
    // less: none) and tells, as append, whether reading should stop. Each room is followed by
    // exactly one `received`, before any other call.
    char* receiveRoom(qsizetype size);
    // The room the next receive may ask for without growing the buffer: what is left of its
    // allocation, from kReceiveRoomBytes to kLargeReceiveRoomBytes, and no more than the cap
    // leaves (but never below kReceiveRoomBytes).
    qsizetype nextRoomSize();
    bool received(qsizetype n);
    // The core closed the connection in order: that ends a body that has no other framing.
    // (A receive time-out does not: the body may not be whole.)
    void peerClosed();

    ReplyClass replyClass() const { return class_; }
    qsizetype decodedLimit() const { return decodedLimit_; }
    const QByteArray& bytes() const { return bytes_; }
    // Offset of the body (just after the header block), if the header block has arrived.
    std::optional<qsizetype> bodyStart() const { return bodyStart_; }
    bool isChunked() const { return chunked_; }
    Framing framing() const { return framing_; }
    qint64 contentLength() const { return contentLength_; }
    // For ordinary and large replies: the body is all there.
    bool bodyComplete() const { return complete_; }
    // The reply is whole, ends by its own framing, holds no byte beyond its end and does not
    // say the core closes: the connection may carry the next request.
    bool leavesConnectionOpen() const;
    // An ordinary or large reply that stopped at the cap, or announced a body beyond it.
    bool overCap() const;
    qsizetype cap() const { return cap_; }
    // Why the body is not complete, for the log.
    QString incompleteReason() const;
    // Hands the received bytes over, leaving the reader empty.
    QByteArray takeBytes() { return std::exchange(bytes_, QByteArray()); }

private:
    bool afterAppend(qsizetype oldSize);
    bool afterHeaders();
    void reserveFor(qsizetype bodyBytes);
    bool growsWithoutKnownSize() const;
    // Room up to `end` (from the reply's start) for a body of unknown size.
    void roomForMoreChunks(qsizetype end);
    void moveToBufferOf(qsizetype room);
    bool checkBody();
    void readHeaders(QByteArrayView head);

    ReplyClass class_;
    qsizetype cap_;
    qsizetype decodedLimit_ = kMaxDecodedChunkedBytes;
    QByteArray bytes_;
    std::optional<qsizetype> bodyStart_;
    Framing framing_ = Framing::untilClose;
    bool chunked_ = false;
    bool closes_ = false;
    qint64 contentLength_ = 0;
    bool malformed_ = false;
    bool complete_ = false;
    ChunkedBodyScanner scanner_;
    qsizetype roomFrom_ = -1; // the received bytes' end while a room is handed out
};

// The core's own words in an error reply's body: the "message" of a JSON object, or a short text;
// one line without control or format characters, at most kMaxCoreMessageLength characters (cut with
// "…"); empty when there is none.
inline constexpr qsizetype kMaxCoreMessageLength = 160;
QString coreMessageIn(QByteArrayView body);

// The body of a 2xx reply once reading has stopped (chunked bodies decoded), or ClashAPIError:
// replyTooLarge for a reply or decoded body beyond the reader's limits; invalidResponse for text that is not
// UTF-8, a bad status line, a missing header block or an incomplete ordinary or large reply; httpError with
// the status (and the core's message, coreMessageIn) for anything outside 200-299.
QByteArray finishReply(const ReplyReader& reader);
// The same, made from the reader's own buffer: a large body is neither copied nor held twice.
QByteArray finishReply(ReplyReader&& reader);

} // namespace tarnwick::api
