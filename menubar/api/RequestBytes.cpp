/*
 * Turns method, target and secret into UTF-8, checks all three, and only then writes the request
 * head. Because the checks come first, no CR or LF from an argument can end a header line early.
 */
#include "menubar/api/RequestBytes.h"

#include "menubar/api/ClashAPIError.h"

namespace tarnwick::api {

namespace {

bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // Bytes from 0x80 up are not in this set, so a method with non-ASCII letters is refused.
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
        // As a signed char, a UTF-8 byte such as 0xC3 would be negative and count as a control
        // character; unsigned, it passes.
        const auto u = static_cast<unsigned char>(c);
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

QByteArray buildRequestHead(const QString& method, const QString& target, const QString& secret,
                            const std::optional<QByteArray>& body) {
    const QByteArray methodBytes = method.toUtf8();
    const QByteArray targetBytes = target.toUtf8();
    const QByteArray secretBytes = secret.toUtf8();
    if (!isToken(methodBytes))
        throw ClashAPIError::invalidURL(QStringLiteral("method is not an HTTP token: ") + method);
    if (!isCleanTarget(targetBytes))
        throw ClashAPIError::invalidURL(
            QStringLiteral("target is empty or holds spaces or control characters"));
    // The message leaves the secret's text out, while the method's error above quotes its
    // argument.
    if (!isCleanHeaderValue(secretBytes))
        throw ClashAPIError::invalidURL(QStringLiteral("secret holds control characters"));

    QByteArray head;
    // For "GET" the fixed text takes 127 bytes plus the digits of the length, so 160 normally
    // avoids a second allocation.
    head.reserve(160 + targetBytes.size() + secretBytes.size());
    head += methodBytes + ' ' + targetBytes + " HTTP/1.1\r\n";
    head += "Host: localhost\r\n";
    head += "Connection: close\r\n";
    head += "Content-Type: application/json\r\n";
    if (!secretBytes.isEmpty())
        head += "Authorization: Bearer " + secretBytes + "\r\n";
    // Tests for presence, not size: an empty body gives "Content-Length: 0", no body gives no such
    // line.
    if (body)
        head += "Content-Length: " + QByteArray::number(body->size()) + "\r\n";
    head += "\r\n";
    return head;
}

} // namespace tarnwick::api
