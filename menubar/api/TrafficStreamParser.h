#pragma once
// Turns the bytes of a "/traffic" stream reply into traffic samples: the header block, then
// the body (de-chunked when the reply is chunked) cut into lines, one sample per line.

#include "menubar/api/ChunkedBody.h"
#include "menubar/api/ControllerRecords.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api {

// The sample of one line: a JSON object ("{…}") or an event-stream data line ("data: {…}"),
// white space and line breaks trimmed. Anything else (comments, event names, size lines, text
// that is not UTF-8, an object that is not a traffic sample) gives nothing.
std::optional<TrafficInfo> parseTrafficLine(QByteArrayView line);

class TrafficStreamParser {
public:
    // Bounds on what the core may leave unfinished: beyond them the stream ends.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    static constexpr qsizetype kMaxPendingChunkBytes = 1024 * 1024;

    enum class State { readingHead, streaming, ended };

    // Adds received bytes and returns the samples of the lines they complete, in order.
    QList<TrafficInfo> feed(QByteArrayView bytes);

    State state() const { return state_; }
    // Why the stream ended (a status other than 2xx, a bound, the chunked body's end), for the log.
    const QString& endReason() const { return endReason_; }

private:
    void end(QString reason);
    void readHead();
    void addBody(QByteArrayView bytes);
    void cutLines(QList<TrafficInfo>& samples);

    State state_ = State::readingHead;
    QString endReason_;
    QByteArray head_; // until the header block is complete
    bool chunked_ = false;
    QByteArray pending_; // chunked framing not read yet
    ChunkedBodyScanner scanner_;
    QByteArray lines_; // body bytes not cut into lines yet
};

} // namespace tarnwick::api
