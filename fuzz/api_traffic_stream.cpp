// The "/traffic" stream parser both apps read with, fed in any split, and the line parser alone.
// Input: [split count n][n split sizes][stream bytes].
#include "common/coreapi/TrafficStreamParser.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t splits = std::min<std::size_t>(data[0], size - 1);
    const QByteArray sizes = fuzz::bytesOf(data + 1, splits);
    const QByteArray stream = fuzz::bytesOf(data + 1 + splits, size - 1 - splits);

    api::TrafficStreamParser parser;
    for (const QByteArrayView piece : fuzz::splitBy(stream, sizes)) {
        parser.feed(piece);
        if (parser.state() == api::TrafficStreamParser::State::ended)
            break;
    }
    (void)parser.endReason();
    api::parseTrafficLine(stream);
    return 0;
}
