#pragma once
// Turns the bytes of a "/traffic" stream reply into traffic samples: the header block, then
// the body (de-chunked when the reply is chunked) cut into lines, one sample per line.

#include "common/coreapi/EventStreamParser.h"
#include "common/coreapi/TrafficRecords.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::api {

// The sample of one line: a JSON object ("{…}") or an event-stream data line ("data: {…}"),
// white space and line breaks trimmed, with whole numbers "up" and "down"; "upTotal" and
// "downTotal" are taken when present (a v1.19 core sends neither). Anything else (comments,
// event names, size lines, text that is not UTF-8, an object that is not a traffic sample)
// gives nothing.
std::optional<TrafficInfo> parseTrafficLine(QByteArrayView line);

class TrafficStreamParser {
public:
    static constexpr qsizetype kMaxHeadBytes = EventStreamParser::kMaxHeadBytes;
    static constexpr qsizetype kMaxLineBytes = EventStreamParser::kMaxLineBytes;
    static constexpr qsizetype kMaxPendingChunkBytes = EventStreamParser::kMaxPendingChunkBytes;

    using State = EventStreamParser::State;

    // Adds received bytes and returns the samples of the lines they complete, in order.
    QList<TrafficInfo> feed(QByteArrayView bytes);

    State state() const { return framing_.state(); }
    // Why the stream ended (a status other than 2xx, a bound, the chunked body's end), for the log.
    const QString& endReason() const { return framing_.endReason(); }

private:
    EventStreamParser framing_;
};

} // namespace tarnwick::api
