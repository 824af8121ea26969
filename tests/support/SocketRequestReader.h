#pragma once
// Reads one HTTP request from a test server's connection: the header block, then as many body
// bytes as Content-Length says.

#include <QByteArray>

#include <functional>

namespace tarnwick::test {

// `waitReadable(fd)` blocks until the socket can be read; false ends reading.
QByteArray readHttpRequest(int fd, const std::function<bool(int)>& waitReadable);

} // namespace tarnwick::test
