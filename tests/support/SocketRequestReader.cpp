/*
 * Collects bytes from a socket until the header block and the announced body are in; a failed
 * wait, an error or an early close returns what has come so far.
 */
#include "tests/support/SocketRequestReader.h"

#include <sys/socket.h>

namespace tarnwick::test {

QByteArray readHttpRequest(int fd, const std::function<bool(int)>& waitReadable) {
    QByteArray request;
    qsizetype wanted = -1;
    char buffer[65536];
    while (wanted < 0 || request.size() < wanted) {
        if (!waitReadable(fd))
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, n);
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        if (wanted < 0 && headEnd >= 0) {
            qsizetype length = 0;
            const qsizetype at = request.indexOf("\r\nContent-Length: ");
            if (at >= 0 && at < headEnd) {
                // 18 is the length of "\r\nContent-Length: ", both line-end bytes and the space
                // included.
                const qsizetype valueStart = at + 18;
                length =
                    request.mid(valueStart, request.indexOf("\r\n", valueStart) - valueStart).toLongLong();
            }
            wanted = headEnd + 4 + length;
        }
    }
    return request;
}

} // namespace tarnwick::test
