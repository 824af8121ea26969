// The "/traffic" stream parser both apps read with, fed in any split, and the line parser alone.
// Input: [split count n][n split sizes][stream bytes].
#include "common/coreapi/TrafficStreamParser.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<fuzz::SplitInput> input = fuzz::splitInput(data, size);
    if (!input)
        return 0;
    api::TrafficStreamParser parser;
    fuzz::feedInPieces(parser, *input, [](const QList<api::TrafficInfo>&) {});
    (void)parser.endReason();
    api::parseTrafficLine(input->stream);
    return 0;
}
