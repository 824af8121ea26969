#pragma once
// The bytes of one control-API request: request line and the fixed header lines.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::api {

// "<method> <target> HTTP/1.1", "Host: localhost", "Connection: close",
// "Content-Type: application/json", "Authorization: Bearer <secret>" (only with a secret) and
// "Content-Length: <n>" (only with a body, also an empty one), each ended by CR LF, then an
// empty line. The body itself is not included.
// A method that is not an HTTP token, a target with spaces or control characters, or a secret
// with control characters would change the request's meaning: they fail with invalidURL.
QByteArray buildRequestHead(const QString& method, const QString& target, const QString& secret,
                            const std::optional<QByteArray>& body);

} // namespace tarnwick::api
