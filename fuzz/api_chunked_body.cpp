// Chunked bodies: the lenient decoder, the guess and the incremental scanner fed in any split,
// with the caller dropping what the scanner has read through (as the traffic stream does).
// Input: [split count n][n split sizes][body].
#include "common/coreapi/ChunkedBody.h"
#include "common/coreapi/Utf8.h"
#include "fuzz/support/FuzzSupport.h"

#include <QString>

#include <limits>

using namespace tarnwick;

namespace {

// The size line read the plain way, through a trimmed string: what the parser reading in place
// must agree with.
std::optional<qint64> referenceChunkSize(QByteArrayView line) {
    if (const qsizetype extension = line.indexOf(';'); extension >= 0)
        line = line.first(extension);
    if (!api::isValidUtf8(line))
        return std::nullopt;
    QString text = QString::fromUtf8(line).trimmed();
    if (text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                                                   : -1;
        if (digit < 0)
            return std::nullopt;
        if (value > (std::numeric_limits<qint64>::max() - digit) / 16)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<fuzz::SplitInput> input = fuzz::splitInput(data, size);
    if (!input)
        return 0;
    const QByteArray& body = input->stream;
    const QByteArray& sizes = input->sizes;

    const QByteArray decoded = api::decodeChunked(body, 1 << 20);
    fuzz::require(decoded.size() <= body.size(), "decoded data is never longer than the body");
    api::looksChunked(body);
    const QByteArrayView sizeLine = QByteArrayView(body).first(std::min<qsizetype>(body.size(), 32));
    fuzz::require(api::parseChunkSize(sizeLine) == referenceChunkSize(sizeLine),
                  "size line read as a string reads it");

    // Whole body at once, and in pieces: the same verdict and the same data.
    api::ChunkedBodyScanner whole;
    QByteArray wholeData;
    const auto wholeState = whole.scan(body, &wholeData);

    api::ChunkedBodyScanner scanner;
    QByteArray pieceData;
    QByteArray received;
    api::ChunkedBodyScanner::State state = api::ChunkedBodyScanner::State::inProgress;
    for (const QByteArrayView piece : fuzz::splitBy(body, sizes)) {
        received.append(piece);
        state = scanner.scan(received, &pieceData);
        if (state != api::ChunkedBodyScanner::State::inProgress)
            break;
        const qsizetype done = scanner.consumed();
        fuzz::require(done >= 0 && done <= received.size(), "consumed within the body");
        received.remove(0, done);
        scanner.discard(done);
    }
    if (state == api::ChunkedBodyScanner::State::complete) {
        fuzz::require(wholeState == api::ChunkedBodyScanner::State::complete, "complete in pieces and whole");
        fuzz::require(pieceData == wholeData, "same data in pieces and whole");
    }
    return 0;
}
