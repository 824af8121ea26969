#pragma once
// HTTP chunked bodies: the lenient decoder, the "looks chunked" guess, and an incremental
// scanner that tells when a chunked body has fully arrived.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tarnwick::api {

// Decoding stops gathering once it holds more than this; it is above every reply cap.
inline constexpr qsizetype kMaxDecodedChunkedBytes = 64 * 1024 * 1024;

// The size of one size line (without its CR LF): UTF-8, trimmed of white space, hexadecimal
// with an optional "+", then any chunk extensions after ";". Nothing for anything else (a "-",
// no digits, overflow).
std::optional<qint64> parseChunkSize(QByteArrayView line);

// Decodes as many whole chunks as it can and never fails: it stops at the last chunk, at an
// unreadable size line, at a chunk whose data run past the end, or past `limit` bytes.
QByteArray decodeChunked(QByteArrayView body, qsizetype limit = kMaxDecodedChunkedBytes);

// The same decoding of the body that starts at `bodyStart` of `buffer`, inside `buffer` itself:
// afterwards `buffer` holds the decoded data alone, so a large body is never held twice.
void decodeChunkedInPlace(QByteArray& buffer, qsizetype bodyStart, qsizetype limit = kMaxDecodedChunkedBytes);

// True when the first line of `body` (within its first 20 bytes, ended by a bare line feed)
// is a hexadecimal number, spaces and tabs aside.
bool looksChunked(QByteArrayView body);

// Follows the chunk framing of a body as it grows, looking only at bytes it has not seen.
class ChunkedBodyScanner {
public:
    enum class State { inProgress, complete, malformed };

    // `countLineFeeds` off: lineFeeds() stays 0, and a large body is not read once more for them.
    explicit ChunkedBodyScanner(bool countLineFeeds = true)
        : countLineFeeds_(countLineFeeds) {}

    // `body` is everything received of the body so far, less what `discard` dropped; it only
    // grows at its end. With `data`, the data of each whole chunk is appended to it.
    State scan(QByteArrayView body, QByteArray* data = nullptr);
    State state() const { return state_; }
    // Bytes at the front of the body that are read through (whole chunks and size lines).
    qsizetype consumed() const { return pos_; }
    // The caller dropped the first `n` bytes of the body (at most `consumed()`), so that an
    // endless stream does not keep what it has read.
    void discard(qsizetype n) {
        pos_ -= n;
        searchFrom_ -= n;
    }
    // Where the chunk being received ends (its data and their CR LF), once its size line is in;
    // none between chunks.
    std::optional<qsizetype> currentChunkEnd() const {
        if (state_ != State::inProgress || phase_ != Phase::data)
            return std::nullopt;
        return pos_ + dataSize_ + 2;
    }
    // Line feeds inside the data of the whole chunks seen so far.
    qsizetype lineFeeds() const { return lineFeeds_; }
    // Chunks whose data have all arrived.
    qsizetype wholeChunks() const { return wholeChunks_; }

private:
    enum class Phase { sizeLine, data, trailer };

    State state_ = State::inProgress;
    Phase phase_ = Phase::sizeLine;
    qsizetype pos_ = 0;        // start of the size line, chunk data or trailer line being read
    qsizetype searchFrom_ = 0; // where the search for the current line's CR LF goes on
    qsizetype dataSize_ = 0;
    qsizetype lineFeeds_ = 0;
    qsizetype wholeChunks_ = 0;
    bool countLineFeeds_ = true;
};

} // namespace tarnwick::api
