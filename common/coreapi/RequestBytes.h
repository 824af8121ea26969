#pragma once
// The bytes of control-API requests: request line and the fixed header lines of a call and of
// a sample stream.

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

// A long-lived stream: "GET <target> HTTP/1.1", "Host: localhost", "Connection: keep-alive",
// "Accept: text/event-stream", "Cache-Control: no-cache" and "Authorization: Bearer <secret>"
// (only with a secret), then an empty line. Refuses the same inputs as buildRequestHead.
QByteArray buildStreamRequestHead(const QString& target, const QString& secret);

} // namespace tarnwick::api
