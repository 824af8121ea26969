// The control-API reply reader: any bytes, split anywhere, for each kind of reply, then the
// finished reply's meaning, and a body read whole reads the same chunked anywhere. Input: [class
// byte][split count n][n split sizes][reply bytes].
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/HttpReply.h"
#include "fuzz/support/FuzzSupport.h"

#include <cstring>

using namespace tarnwick;

namespace {

// A body that was read whole reads the same sent again in chunks cut by `sizes`, wherever they
// cut (inside characters too), with an extension on every size line and a trailer at the end.
void requireSameInAnyChunks(const QByteArray& body, QByteArrayView sizes) {
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    qsizetype at = 0;
    for (qsizetype i = 0; at < body.size(); ++i) {
        const qsizetype step = std::min<qsizetype>(
            body.size() - at, sizes.isEmpty() ? body.size() : 1 + quint8(sizes[i % sizes.size()]));
        chunked += QByteArray::number(step, 16) + ";x=1\r\n" + body.mid(at, step) + "\r\n";
        at += step;
    }
    chunked += "0\r\nX-Trailer: 1\r\n\r\n";
    api::ReplyReader again(api::ReplyClass::largeReply);
    for (const QByteArrayView piece : fuzz::splitBy(chunked, sizes)) {
        if (again.append(piece))
            break;
    }
    fuzz::require(again.bodyComplete(), "a re-chunked body is read to its end");
    fuzz::require(api::finishReply(again) == body, "a re-chunked body reads the same");
}

} // namespace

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
    // The core's words on a failure: one plain line within its bound.
    const QString message = api::coreMessageIn(reply);
    fuzz::require(message.size() <= api::kMaxCoreMessageLength, "a core message within its bound");
    for (const QChar c : message)
        fuzz::require(c.category() != QChar::Other_Control && c.category() != QChar::Other_Format,
                      "a core message without control or format characters");
    QByteArray body;
    try {
        body = api::finishReply(reader);
        fuzz::require(body.size() <= reader.bytes().size() || reader.isChunked(), "body within the reply");
    } catch (const api::ClashAPIError&) {
        return 0;
    }
    if (replyClass != api::ReplyClass::sampleStream)
        requireSameInAnyChunks(body, sizes);
    return 0;
}
