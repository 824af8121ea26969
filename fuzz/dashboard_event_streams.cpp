// The dashboard's "/logs" feed: the stream framing fed in any split, each line through the log
// line reader, and the whole input as one line. The "/traffic" lines are api_traffic_stream's.
// Input: [split count n][n split sizes][stream bytes].
#include "common/coreapi/EventStreamParser.h"
#include "dashboard/api/LogRecords.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<fuzz::SplitInput> input = fuzz::splitInput(data, size);
    if (!input)
        return 0;
    api::EventStreamParser parser;
    fuzz::feedInPieces(parser, *input, [](const QList<QByteArray>& lines) {
        for (const QByteArray& line : lines)
            dashboard::parseLogLine(line);
    });
    (void)parser.endReason();
    dashboard::parseLogLine(input->stream);
    return 0;
}
