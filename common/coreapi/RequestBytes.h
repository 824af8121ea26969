#pragma once
// The bytes of control-API requests: request line and the fixed header lines of a call and of
// a sample stream.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::api {

// Whether the connection ends with the reply ("Connection: close") or stays open for the next
// request ("Connection: keep-alive", KeptConnection).
enum class ConnectionUse { close, keep };

// "<method> <target> HTTP/1.1", "Host: localhost", "Connection: close" (or "keep-alive"),
// "Content-Type: application/json", "Authorization: Bearer <secret>" (only with a secret) and
// "Content-Length: <n>" (only with a body, also an empty one), each ended by CR LF, then an
// empty line. The body itself is not included.
// A method that is not an HTTP token, a target with spaces or control characters, or a secret
// with control characters would change the request's meaning: they fail with invalidURL.
QByteArray buildRequestHead(const QString& method, const QString& target, const QString& secret,
                            const std::optional<QByteArray>& body, ConnectionUse use = ConnectionUse::close);

// A long-lived stream: "GET <target> HTTP/1.1", "Host: localhost", "Connection: keep-alive",
// "Accept: text/event-stream", "Cache-Control: no-cache" and "Authorization: Bearer <secret>"
// (only with a secret), then an empty line. Refuses the same inputs as buildRequestHead.
QByteArray buildStreamRequestHead(const QString& target, const QString& secret);

// The head of a bodiless call repeated with one query value changed, its fixed bytes made once
// by buildRequestHead: "<method> <before><encoded value><after> HTTP/1.1" and the same header
// lines. A look-up per proxy server then only percent-encodes its name.
class QueryValueRequestHead {
public:
    // `before` ends with "<name>=", `after` holds the rest of the target ("&type=A", say);
    // neither holds "{}".
    // Throws what buildRequestHead throws for those parts and `secret`.
    QueryValueRequestHead(const QString& method, const QString& before, const QString& after,
                          const QString& secret, ConnectionUse use = ConnectionUse::close);

    // Replaces `out` (its allocation kept) with the bytes buildRequestHead gives for the target
    // before + encodeQueryValue(value) + after. False for a value that is not valid UTF-16,
    // which requestTarget leaves out instead.
    bool build(QByteArray& out, const QString& value) const;

private:
    QByteArray front_;
    QByteArray back_;
};

} // namespace tarnwick::api
