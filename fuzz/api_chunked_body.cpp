// Chunked bodies: the lenient decoder, the guess and the incremental scanner fed in any split,
// with the caller dropping what the scanner has read through (as the traffic stream does).
// Input: [split count n][n split sizes][body].
#include "common/coreapi/ChunkedBody.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<fuzz::SplitInput> input = fuzz::splitInput(data, size);
    if (!input)
        return 0;
    const QByteArray& body = input->stream;
    const QByteArray& sizes = input->sizes;

    const QByteArray decoded = api::decodeChunked(body, 1 << 20);
    fuzz::require(decoded.size() <= body.size(), "decoded data is never longer than the body");
    api::looksChunked(body);
    api::parseChunkSize(QByteArrayView(body).first(std::min<qsizetype>(body.size(), 32)));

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
