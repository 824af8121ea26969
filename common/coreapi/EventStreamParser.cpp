/*
 * Turns the raw bytes of one HTTP reply, fed in pieces, into text lines. Bytes gather in head_
 * until the header block ends, then pass into lines_, either directly or through pending_ and the
 * chunk scanner, and finished lines are cut from there. Failures go through end(), after which the
 * parser stays ended and further bytes give no lines.
 */
#include "common/coreapi/EventStreamParser.h"

#include "common/coreapi/HttpReply.h"

namespace tarnwick::api {

namespace {
constexpr QByteArrayView kEventStreamParserHeaderEnd("\r\n\r\n");
} // namespace

QList<QByteArray> EventStreamParser::feed(QByteArrayView bytes) {
    QList<QByteArray> lines;
    if (state_ == State::ended)
        return lines;
    if (state_ == State::readingHead) {
        // The end mark may be split between two calls, so the search steps back over the last
        // three bytes held. With 100 bytes held it starts at 97; if those three are CR LF CR and
        // an LF arrives, the mark is found there and the body starts at 101.
        const qsizetype searchFrom =
            std::max<qsizetype>(0, head_.size() - (kEventStreamParserHeaderEnd.size() - 1));
        head_.append(bytes);
        const qsizetype end = QByteArrayView(head_).sliced(searchFrom).indexOf(kEventStreamParserHeaderEnd);
        if (end < 0) {
            if (head_.size() > kMaxHeadBytes)
                this->end(QStringLiteral("the header block is larger than %1 bytes").arg(kMaxHeadBytes));
            return lines;
        }
        const qsizetype bodyStart = searchFrom + end + kEventStreamParserHeaderEnd.size();
        // Copied out before the truncation, which leaves only the header block for readHead().
        const QByteArray body = head_.mid(bodyStart);
        head_.truncate(bodyStart);
        readHead();
        head_.clear();
        if (state_ == State::ended)
            return lines;
        addBody(body);
    } else {
        addBody(bytes);
    }
    cutLines(lines);
    return lines;
}

void EventStreamParser::end(QString reason) {
    state_ = State::ended;
    endReason_ = std::move(reason);
    head_.clear();
    pending_.clear();
    lines_.clear();
}

void EventStreamParser::readHead() {
    const ReplyHead parsed = parseReplyHead(head_);
    if (!parsed.status) {
        end(QStringLiteral("the status line is malformed"));
        return;
    }
    // An error reply on a keep-alive connection would otherwise leave the stream silent.
    if (*parsed.status < 200 || *parsed.status > 299) {
        end(QStringLiteral("HTTP status %1").arg(*parsed.status));
        return;
    }
    chunked_ = parsed.chunked;
    state_ = State::streaming;
}

void EventStreamParser::addBody(QByteArrayView bytes) {
    if (!chunked_) {
        lines_.append(bytes);
        return;
    }
    pending_.append(bytes);
    const ChunkedBodyScanner::State scanned = scanner_.scan(pending_, &lines_);
    // The scanner is told the same count that leaves pending_, so that its position still fits the
    // shortened buffer.
    const qsizetype consumed = scanner_.consumed();
    pending_.remove(0, consumed);
    scanner_.discard(consumed);
    if (scanned == ChunkedBodyScanner::State::malformed)
        end(QStringLiteral("the chunked body is malformed"));
    else if (pending_.size() > kMaxPendingChunkBytes)
        end(QStringLiteral("a chunk is larger than %1 bytes").arg(kMaxPendingChunkBytes));
}

void EventStreamParser::cutLines(QList<QByteArray>& lines) {
    qsizetype start = 0;
    for (;;) {
        const qsizetype lf = lines_.indexOf('\n', start);
        if (lf < 0)
            break;
        lines.append(lines_.sliced(start, lf - start));
        start = lf + 1;
    }
    // What remains is an unfinished line: "ab\ncd" gives "ab" and keeps "cd".
    lines_.remove(0, start);
    if (lines_.size() > kMaxLineBytes) {
        end(QStringLiteral("a line is longer than %1 bytes").arg(kMaxLineBytes));
        return;
    }
    // Checked after the cutting, so lines completed by the last chunk are still returned; an
    // unfinished one is dropped.
    if (state_ == State::streaming && scanner_.state() == ChunkedBodyScanner::State::complete)
        end(QStringLiteral("the core ended the reply"));
}

} // namespace tarnwick::api
