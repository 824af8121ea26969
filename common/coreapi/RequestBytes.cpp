/*
 * Writes the header bytes of control requests. Both head builders pass their texts through one
 * check first, which converts them to UTF-8 and throws before any byte is assembled. The
 * query-value class runs the ordinary builder once with a placeholder in the target, cuts the
 * result in two there, and afterwards only joins the halves around an encoded value.
 */
#include "common/coreapi/RequestBytes.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/QueryEncoding.h"

namespace tarnwick::api {

namespace {

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // The punctuation HTTP allows in a token. Braces are not among it, which the split in
    // QueryValueRequestHead relies on.
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(static_cast<char>(c));
}

bool isToken(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return false;
    for (const char c : bytes) {
        if (!isTokenChar(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// No space and no control character: the request line is split at spaces.
bool isCleanTarget(const QByteArray& bytes) {
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so a target with unescaped UTF-8 text is accepted. CR and LF
        // fall under the first test; either would break up the request line.
        if (u <= 0x20 || u == 0x7f)
            return false;
    }
    return !bytes.isEmpty();
}

// A header value may hold spaces and tabs but no other control character.
bool isCleanHeaderValue(const QByteArray& bytes) {
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

} // namespace

namespace {

struct CheckedParts {
    QByteArray method;
    QByteArray target;
    QByteArray secret;
};

// The checks run on the converted bytes that are later written, not on the QStrings, so nothing
// can change between check and use.
CheckedParts checkedParts(const QString& method, const QString& target, const QString& secret) {
    CheckedParts parts{method.toUtf8(), target.toUtf8(), secret.toUtf8()};
    if (!isToken(parts.method))
        throw ClashAPIError::invalidURL(QStringLiteral("method is not an HTTP token: ") + method);
    if (!isCleanTarget(parts.target))
        throw ClashAPIError::invalidURL(
            QStringLiteral("target is empty or holds spaces or control characters"));
    if (!isCleanHeaderValue(parts.secret))
        throw ClashAPIError::invalidURL(QStringLiteral("secret holds control characters"));
    return parts;
}

} // namespace

QByteArray buildRequestHead(const QString& method, const QString& target, const QString& secret,
                            const std::optional<QByteArray>& body, ConnectionUse use) {
    const CheckedParts parts = checkedParts(method, target, secret);
    QByteArray head;
    // Room for the fixed lines plus the two parts of open length; a longer head still works, at
    // the cost of another allocation.
    head.reserve(160 + parts.target.size() + parts.secret.size());
    head += parts.method + ' ' + parts.target + " HTTP/1.1\r\n";
    head += "Host: localhost\r\n";
    head += use == ConnectionUse::keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "Content-Type: application/json\r\n";
    if (!parts.secret.isEmpty())
        head += "Authorization: Bearer " + parts.secret + "\r\n";
    // Tests for presence, not for content: an empty body still sends "Content-Length: 0", while no
    // body sends no such line.
    if (body)
        head += "Content-Length: " + QByteArray::number(body->size()) + "\r\n";
    head += "\r\n";
    return head;
}

QByteArray buildStreamRequestHead(const QString& target, const QString& secret) {
    const CheckedParts parts = checkedParts(QStringLiteral("GET"), target, secret);
    QByteArray head;
    head.reserve(160 + parts.target.size() + parts.secret.size());
    head += "GET " + parts.target + " HTTP/1.1\r\n";
    head += "Host: localhost\r\n";
    head += "Connection: keep-alive\r\n";
    head += "Accept: text/event-stream\r\n";
    head += "Cache-Control: no-cache\r\n";
    if (!parts.secret.isEmpty())
        head += "Authorization: Bearer " + parts.secret + "\r\n";
    head += "\r\n";
    return head;
}

QueryValueRequestHead::QueryValueRequestHead(const QString& method, const QString& before,
                                             const QString& after, const QString& secret, ConnectionUse use) {
    // No encoded value holds braces: the first pair in the head is where the value goes.
    const QByteArray slot = "{}";
    const QByteArray head =
        buildRequestHead(method, before + QString::fromLatin1(slot) + after, secret, std::nullopt, use);
    // The method cannot hold braces and the secret comes after the target, so even a secret
    // containing "{}" does not move the split. With `before` "/q?name=" and `after` "&type=A", the
    // front ends in "name=" and the back starts with "&type=A HTTP/1.1".
    const qsizetype at = head.indexOf(slot);
    front_ = head.first(at);
    back_ = head.sliced(at + slot.size());
}

bool QueryValueRequestHead::build(QByteArray& out, const QString& value) const {
    out.resize(0);
    // Enough for ASCII values without growing. One character outside ASCII can need up to nine
    // bytes, in which case the append reallocates.
    out.reserve(front_.size() + 3 * value.size() + back_.size());
    out.append(front_);
    // On failure `out` already holds the front part, so the caller must not send it.
    if (!appendEncodedQueryValue(out, value))
        return false;
    out.append(back_);
    return true;
}

} // namespace tarnwick::api
