// The control-API reply reader: any bytes, split anywhere, for each kind of reply, then the
// finished reply's meaning. Input: [class byte][split count n][n split sizes][reply bytes].
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/HttpReply.h"
#include "fuzz/support/FuzzSupport.h"

#include <cstring>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const auto replyClass = api::ReplyClass(data[0] % 3);
    const std::size_t splits = std::min<std::size_t>(data[1], size - 2);
    const QByteArray sizes = fuzz::bytesOf(data + 2, splits);
    const QByteArray reply = fuzz::bytesOf(data + 2 + splits, size - 2 - splits);

    api::ReplyReader reader(replyClass);
    api::ReplyReader inPlace(replyClass); // the same pieces received into its own buffer
    bool stopped = false;
    for (const QByteArrayView piece : fuzz::splitBy(reply, sizes)) {
        stopped = reader.append(piece);
        if (!piece.isEmpty()) {
            std::memcpy(inPlace.receiveRoom(piece.size() + 1), piece.data(), std::size_t(piece.size()));
            fuzz::require(inPlace.received(piece.size()) == stopped, "received in place, it stops alike");
            fuzz::require(inPlace.bytes() == reader.bytes(), "received in place, the bytes alike");
        }
        // Reading stops at the cap at the latest; a piece is one receive.
        fuzz::require(reader.bytes().size() < api::replyCap(replyClass) + piece.size() || stopped,
                      "the reader stops at its cap");
        if (stopped)
            break;
    }
    if (!stopped)
        reader.peerClosed();
    (void)reader.incompleteReason();
    if (reader.leavesConnectionOpen())
        fuzz::require(reader.bodyComplete() && replyClass != api::ReplyClass::sampleStream,
                      "only a whole reply leaves the connection for the next request");
    api::parseReplyHead(reply);
    try {
        const QByteArray body = api::finishReply(reader);
        fuzz::require(body.size() <= reader.bytes().size() || reader.isChunked(), "body within the reply");
    } catch (const api::ClashAPIError&) {
    }
    return 0;
}
