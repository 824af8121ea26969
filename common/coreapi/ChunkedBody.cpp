#include "common/coreapi/ChunkedBody.h"

#include "common/coreapi/Utf8.h"
#include "common/text/BlankTrim.h"

#include <QString>

#include <cstring>

#include <limits>
#include <string_view>

namespace tarnwick::api {

namespace {

// A size line longer than this is not a size line.
constexpr qsizetype kMaxLineLength = 4096;

qsizetype findCrLf(QByteArrayView bytes, qsizetype from) {
    if (from < 0)
        from = 0;
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    for (const char* at = begin + from; at < end;) {
        const void* cr = std::memchr(at, '\r', size_t(end - at));
        if (!cr)
            return -1;
        const char* found = static_cast<const char*>(cr);
        if (found + 1 < end && found[1] == '\n')
            return found - begin;
        at = found + 1;
    }
    return -1;
}

int hexValue(char16_t u) {
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// The white space QString::trimmed drops among the ASCII characters.
bool isAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Hexadecimal digits after an optional "+", within 64 bits.
std::optional<qint64> parseHexSize(std::string_view text) {
    std::size_t at = 0;
    if (!text.empty() && text[0] == '+')
        at = 1;
    if (at == text.size())
        return std::nullopt;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const int digit = hexValue(char16_t(static_cast<unsigned char>(text[at])));
        if (digit < 0)
            return std::nullopt;
        if (value > (std::numeric_limits<qint64>::max() - digit) / 16)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// The general reading, for a line whose ends are not ASCII: other white space (a no-break
// space, U+2003) is trimmed as well, and anything but UTF-8 refused.
std::optional<qint64> parseChunkSizeText(QByteArrayView line) {
    if (!isValidUtf8(line))
        return std::nullopt;
    const QString text = QString::fromUtf8(line).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return std::nullopt; // neither a sign nor a digit
    }
    const QByteArray ascii = text.toLatin1();
    return parseHexSize(std::string_view(ascii.constData(), size_t(ascii.size())));
}

} // namespace

std::optional<qint64> parseChunkSize(QByteArrayView line) {
    // Extensions (";name=value") may follow the size; nothing here uses them.
    if (const qsizetype extension = line.indexOf(';'); extension >= 0)
        line = line.first(extension);
    // Read where it lies: with small chunks a size line comes every few bytes, and a string of
    // each was most of the reading's cost.
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && isAsciiSpace(line[first]))
        ++first;
    while (last > first && isAsciiSpace(line[last - 1]))
        --last;
    if (first == last)
        return std::nullopt;
    if (static_cast<unsigned char>(line[first]) >= 0x80 || static_cast<unsigned char>(line[last - 1]) >= 0x80)
        return parseChunkSizeText(line);
    // Any other byte beyond ASCII, valid UTF-8 or not, is no digit.
    return parseHexSize(std::string_view(line.data() + first, size_t(last - first)));
}

namespace {

// Walks the whole chunks of `body` as decodeChunked takes them: `take(dataStart, size)` for each.
template <typename Take> void forEachChunk(QByteArrayView body, qsizetype limit, Take take) {
    qsizetype pos = 0;
    qsizetype total = 0;
    while (pos < body.size()) {
        const qsizetype lineEnd = findCrLf(body, pos);
        if (lineEnd < 0)
            return;
        const std::optional<qint64> size = parseChunkSize(body.sliced(pos, lineEnd - pos));
        if (!size || *size == 0)
            return;
        const qsizetype dataStart = lineEnd + 2;
        if (*size > body.size() - dataStart)
            return; // a truncated chunk is dropped
        take(dataStart, qsizetype(*size));
        total += *size;
        pos = dataStart + *size + 2;
        if (total > limit)
            return;
    }
}

} // namespace

QByteArray decodeChunked(QByteArrayView body, qsizetype limit) {
    // Sized once: the size lines are read twice rather than the data copied on every growth.
    qsizetype total = 0;
    forEachChunk(body, limit, [&total](qsizetype, qsizetype size) { total += size; });
    QByteArray result;
    result.reserve(total);
    forEachChunk(body, limit, [&result, body](qsizetype start, qsizetype size) {
        result.append(body.sliced(start, size));
    });
    return result;
}

void decodeChunkedInPlace(QByteArray& buffer, qsizetype bodyStart, qsizetype limit) {
    char* data = buffer.data(); // detaches a shared buffer first
    // The first chunk's data stay where they are (a large reply is mostly one chunk), later ones
    // move up behind them, and what lies before them is dropped without moving anything.
    qsizetype from = -1;
    qsizetype written = 0;
    forEachChunk(QByteArrayView(buffer).sliced(bodyStart), limit, [&](qsizetype start, qsizetype size) {
        if (from < 0) {
            from = bodyStart + start;
            written = from + size;
            return;
        }
        // Each chunk's data lie after its size line, so they only ever move towards the front.
        std::memmove(data + written, data + bodyStart + start, size_t(size));
        written += size;
    });
    if (from < 0) {
        buffer.truncate(0);
        return;
    }
    buffer.truncate(written);
    buffer.remove(0, from); // moves the array's start, not its bytes
}

bool looksChunked(QByteArrayView body) {
    if (body.size() < 5)
        return false;
    const QByteArrayView head = body.first(std::min<qsizetype>(20, body.size()));
    if (!isValidUtf8(head))
        return false;
    const qsizetype lf = head.indexOf('\n');
    if (lf < 0)
        return false;
    const QByteArrayView line = text::trimSpacesAndTabs(head.first(lf));
    if (line.isEmpty())
        return false;
    for (const char c : line) {
        if (hexValue(char16_t(static_cast<unsigned char>(c))) < 0)
            return false;
    }
    return true;
}

ChunkedBodyScanner::State ChunkedBodyScanner::scan(QByteArrayView body, QByteArray* data) {
    while (state_ == State::inProgress) {
        if (phase_ == Phase::data) {
            if (body.size() - pos_ < dataSize_ + 2)
                break;
            const QByteArrayView chunk = body.sliced(pos_, dataSize_);
            if (countLineFeeds_)
                lineFeeds_ += chunk.count('\n');
            if (data)
                data->append(chunk);
            ++wholeChunks_;
            pos_ += dataSize_ + 2;
            searchFrom_ = pos_;
            phase_ = Phase::sizeLine;
            continue;
        }
        const qsizetype lineEnd = findCrLf(body, searchFrom_);
        if (lineEnd < 0) {
            if (body.size() - pos_ > kMaxLineLength)
                state_ = State::malformed;
            else
                searchFrom_ = std::max(pos_, body.size() - 1);
            break;
        }
        if (phase_ == Phase::trailer) {
            if (lineEnd == pos_)
                state_ = State::complete; // the empty line after the last chunk and its trailers
            pos_ = searchFrom_ = lineEnd + 2;
            continue;
        }
        const std::optional<qint64> size = parseChunkSize(body.sliced(pos_, lineEnd - pos_));
        if (!size || *size > std::numeric_limits<qsizetype>::max() / 2) {
            state_ = State::malformed;
            break;
        }
        pos_ = searchFrom_ = lineEnd + 2;
        if (*size == 0) {
            phase_ = Phase::trailer;
        } else {
            dataSize_ = static_cast<qsizetype>(*size);
            phase_ = Phase::data;
        }
    }
    return state_;
}

} // namespace tarnwick::api
