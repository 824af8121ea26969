/*
 * Cuts HTTP/1.x requests out of a growing byte buffer. Bytes are fed in as they arrive, and next
 * starts from the front of the buffer at each call: it finds the head, checks the request line and
 * headers, then reads the body by chunks or by length. Nothing is removed until a request is
 * complete, so running out of bytes leaves no half-done state behind. A refused request stops the
 * parser for good and fills an HttpParseFailure, whose replyBytes gives the answer to send.
 */
#include "tools/fakecore/HttpRequestParser.h"

#include <charconv>

namespace tarnwick::fakecore {

std::string statusText(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Request Entity Too Large";
    case 418:
        return "I'm a teapot";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "status code " + std::to_string(status);
    }
}

std::string HttpParseFailure::replyBytes() const {
    // The same text serves as reason phrase and as body, such as "505 HTTP Version Not Supported:
    // unsupported protocol version". No Content-Length is sent, so the caller must hang up
    // afterwards to mark the end of the body.
    std::string text = std::to_string(status) + " " + statusText(status);
    if (!detail.empty())
        text += ": " + detail;
    return "HTTP/1.1 " + text + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
           text;
}

namespace {

// The characters HTTP allows in a method or header name. Spaces, colons, control characters and
// bytes above 0x7F are not among them.
bool isTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

std::string_view trimOws(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Finds the end of the line starting at `from`; returns npos when incomplete. `next` is set past
// the line feed; a CR before it is not part of the line.
std::size_t lineEnd(const std::string& buf, std::size_t from, std::size_t& next) {
    const std::size_t lf = buf.find('\n', from);
    if (lf == std::string::npos)
        return std::string::npos;
    next = lf + 1;
    // The lf > from test keeps the look back inside this line. For "ab\r\n" from 0, the line feed
    // is at 3, next becomes 4 and 2 is returned.
    return (lf > from && buf[lf - 1] == '\r') ? lf - 1 : lf;
}

bool parseDecimal(std::string_view text, std::size_t& value) {
    if (text.empty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    // A number too large for size_t makes from_chars report an error, so it is refused instead of
    // wrapping.
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

} // namespace

HttpRequestParser::Result HttpRequestParser::fail(HttpParseFailure& failure, int status, std::string detail) {
    failed_ = true;
    failure.status = status;
    failure.detail = std::move(detail);
    return Result::Failed;
}

HttpRequestParser::Result HttpRequestParser::next(HttpRequest& request, HttpParseFailure& failure) {
    // A call after a failure leaves `failure` as the caller passed it; only the first one fills it
    // in.
    if (failed_)
        return Result::Failed;

    // Head: request line and header lines, up to the empty line.
    std::size_t pos = 0;
    std::size_t next = 0;
    std::size_t end = lineEnd(buffer_, pos, next);
    if (end == std::string::npos) {
        if (buffer_.size() > limits_.maxHeaderBytes)
            return fail(failure, 431);
        return Result::NeedMore;
    }
    const std::string_view requestLine(buffer_.data() + pos, end - pos);
    // These views point into buffer_, which must stay unchanged until the headers have been copied
    // into req.
    std::vector<std::string_view> headerLines;
    pos = next;
    while (true) {
        end = lineEnd(buffer_, pos, next);
        if (end == std::string::npos) {
            if (buffer_.size() > limits_.maxHeaderBytes)
                return fail(failure, 431);
            return Result::NeedMore;
        }
        // next counts from the start of the buffer, so the request line, the header lines and
        // their line ends share one limit.
        if (next > limits_.maxHeaderBytes)
            return fail(failure, 431);
        if (end == pos) {
            pos = next;
            break;
        }
        headerLines.emplace_back(buffer_.data() + pos, end - pos);
        pos = next;
    }
    const std::size_t headEnd = pos;

    HttpRequest req;
    const auto sp1 = requestLine.find(' ');
    // The version is whatever follows the second space, so "GET /a b HTTP/1.1" gives the version
    // "b HTTP/1.1" and is refused with 400.
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || sp1 == 0)
        return fail(failure, 400);
    req.method = std::string(requestLine.substr(0, sp1));
    req.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
    const std::string_view proto = requestLine.substr(sp2 + 1);
    for (const char c : req.method) {
        if (!isTokenChar(c))
            return fail(failure, 400);
    }
    if (req.target.empty() || req.target.front() != '/' || req.target.find(' ') != std::string::npos)
        return fail(failure, 400);
    for (const char c : req.target) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // refused along with the control characters.
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7F)
            return fail(failure, 400);
    }
    if (proto == "HTTP/1.1")
        req.minorVersion = 1;
    else if (proto == "HTTP/1.0")
        req.minorVersion = 0;
    else if (proto.substr(0, 5) == "HTTP/")
        return fail(failure, 505, "unsupported protocol version");
    else
        return fail(failure, 400);

    for (const auto line : headerLines) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return fail(failure, 400);
        const std::string_view name = line.substr(0, colon);
        // A space is no token character, so "Host : x" is refused, and so is a continuation line
        // that begins with a space.
        for (const char c : name) {
            if (!isTokenChar(c))
                return fail(failure, 400);
        }
        req.headers.push_back({std::string(name), std::string(trimOws(line.substr(colon + 1)))});
    }

    int hosts = 0;
    for (const auto& h : req.headers) {
        if (equalsIgnoreCase(h.name, "Host"))
            ++hosts;
    }
    // HTTP/1.1 needs exactly one Host header; HTTP/1.0 may leave it out but not repeat it.
    if (hosts > 1)
        return fail(failure, 400, "too many Host headers");
    if (req.minorVersion == 1 && hosts == 0)
        return fail(failure, 400, "missing required Host header");

    // Body: chunked wins over Content-Length.
    bool chunked = false;
    std::optional<std::size_t> contentLength;
    for (const auto& h : req.headers) {
        if (equalsIgnoreCase(h.name, "Transfer-Encoding")) {
            // The value must be this one coding and nothing else: "gzip, chunked" gets 501.
            if (!equalsIgnoreCase(h.value, "chunked"))
                return fail(failure, 501);
            chunked = true;
        } else if (equalsIgnoreCase(h.name, "Content-Length")) {
            std::size_t n = 0;
            // Repeated Content-Length lines pass as long as they agree; two different lengths
            // would leave the end of the body undecided.
            if (!parseDecimal(h.value, n) || (contentLength && *contentLength != n))
                return fail(failure, 400);
            contentLength = n;
        }
    }

    std::size_t consumed = headEnd;
    if (chunked) {
        std::size_t p = headEnd;
        // Each round starts with p at a size line. For "5\r\nhello\r\n0\r\n\r\n" the first round
        // appends five bytes, the second finds size 0 and reads the empty line after it, so 15
        // bytes are consumed beyond the head.
        while (true) {
            const std::size_t e = lineEnd(buffer_, p, next);
            if (e == std::string::npos)
                return buffer_.size() - headEnd > limits_.maxBodyBytes + 64 ? fail(failure, 413)
                                                                            : Result::NeedMore;
            std::string_view sizeText(buffer_.data() + p, e - p);
            if (const auto semi = sizeText.find(';'); semi != std::string_view::npos)
                sizeText = sizeText.substr(0, semi);
            sizeText = trimOws(sizeText);
            std::size_t size = 0;
            const auto [ptr, ec] =
                std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
            if (sizeText.empty() || ec != std::errc() || ptr != sizeText.data() + sizeText.size())
                return fail(failure, 400);
            // The size is compared on its own first, so a value near the top of size_t is refused
            // before it could make the addition wrap.
            if (size > limits_.maxBodyBytes || req.body.size() + size > limits_.maxBodyBytes)
                return fail(failure, 413);
            p = next;
            if (size == 0) {
                // Trailer lines up to the empty line.
                while (true) {
                    const std::size_t te = lineEnd(buffer_, p, next);
                    if (te == std::string::npos)
                        return Result::NeedMore;
                    const bool empty = te == p;
                    p = next;
                    if (empty)
                        break;
                }
                break;
            }
            // The two extra bytes are the CR LF after the data, which the test below reads by
            // index. Unlike at line ends, a bare line feed is not accepted there.
            if (buffer_.size() < p + size + 2)
                return Result::NeedMore;
            req.body.append(buffer_, p, size);
            p += size;
            if (buffer_[p] == '\r' && buffer_[p + 1] == '\n')
                p += 2;
            else
                return fail(failure, 400);
        }
        consumed = p;
    } else if (contentLength) {
        // Tested before waiting for the body, so a request that is too large is refused from its
        // head alone.
        if (*contentLength > limits_.maxBodyBytes)
            return fail(failure, 413);
        if (buffer_.size() - headEnd < *contentLength)
            return Result::NeedMore;
        req.body = buffer_.substr(headEnd, *contentLength);
        consumed = headEnd + *contentLength;
    }

    // What follows stays in the buffer, so a second request sent right behind this one is found by
    // the next call. `request` is written only here; NeedMore and Failed leave it alone.
    buffer_.erase(0, consumed);
    request = std::move(req);
    return Result::Request;
}

} // namespace tarnwick::fakecore
