#pragma once
// The framing of the core's endless event feeds ("/traffic", "/logs"): the header block, then
// the body (de-chunked when the reply is chunked, so an event split across chunks stays whole)
// cut into lines. What a line means is the caller's business.

#include "common/coreapi/ChunkedBody.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace tarnwick::api {

class EventStreamParser {
public:
    // Bounds on what the core may leave unfinished: beyond them the stream ends.
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;
    static constexpr qsizetype kMaxLineBytes = 64 * 1024;
    static constexpr qsizetype kMaxPendingChunkBytes = 1024 * 1024;

    enum class State { readingHead, streaming, ended };

    // Adds received bytes and returns the lines they complete, in order, without their line
    // feed (a CR before it is kept; callers trim).
    QList<QByteArray> feed(QByteArrayView bytes);

    State state() const { return state_; }
    // Why the stream ended (a status other than 2xx, a bound, the chunked body's end), for the log.
    const QString& endReason() const { return endReason_; }

private:
    void end(QString reason);
    void readHead();
    void addBody(QByteArrayView bytes);
    void cutLines(QList<QByteArray>& lines);

    State state_ = State::readingHead;
    QString endReason_;
    QByteArray head_; // until the header block is complete
    bool chunked_ = false;
    QByteArray pending_; // chunked framing not read yet
    ChunkedBodyScanner scanner_;
    QByteArray lines_; // body bytes not cut into lines yet
};

} // namespace tarnwick::api
