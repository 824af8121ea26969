/*
 * Edits the reply as raw bytes in one pass, without parsing JSON: whichever marker comes next, id
 * or counter, is copied through and its value changed.
 */
#include "bench/support/LaterConnections.h"

#include <cctype>

namespace tarnwick::bench {

QByteArray laterConnectionsReply(const QByteArray& reply, int replaceEvery) {
    QByteArray out;
    out.reserve(reply.size() + reply.size() / 50);
    qsizetype at = 0;
    int ids = 0;
    while (at < reply.size()) {
        const qsizetype counter = reply.indexOf("load\":", at); // "upload": and "download":
        const qsizetype id = reply.indexOf("{\"id\":\"", at);
        if (counter < 0 && id < 0) {
            out.append(reply.constData() + at, reply.size() - at);
            break;
        }
        if (id >= 0 && (counter < 0 || id < counter)) {
            const qsizetype text = id + 7;
            out.append(reply.constData() + at, text - at);
            // With 100, ids 0, 100, 200 and so on get the prefix; zero or less replaces none and
            // never reaches the modulo.
            if (replaceEvery > 0 && ids++ % replaceEvery == 0)
                out.append("new-");
            at = text;
            continue;
        }
        qsizetype digits = counter + 6;
        out.append(reply.constData() + at, digits - at);
        qsizetype end = digits;
        while (end < reply.size() && std::isdigit(static_cast<unsigned char>(reply[end])))
            ++end;
        // No digit follows the key: moving past it keeps the loop advancing and leaves the value
        // as it was.
        if (end == digits) {
            at = digits;
            continue;
        }
        // 998 becomes 2498, so the output can outgrow the input.
        out.append(QByteArray::number(reply.mid(digits, end - digits).toLongLong() + 1500));
        at = end;
    }
    return out;
}

} // namespace tarnwick::bench
