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
    const QByteArray& stream = input->stream;
    const QByteArray& sizes = input->sizes;

    api::EventStreamParser parser;
    for (const QByteArrayView piece : fuzz::splitBy(stream, sizes)) {
        for (const QByteArray& line : parser.feed(piece))
            dashboard::parseLogLine(line);
        if (parser.state() == api::EventStreamParser::State::ended)
            break;
    }
    (void)parser.endReason();
    dashboard::parseLogLine(stream);
    return 0;
}
