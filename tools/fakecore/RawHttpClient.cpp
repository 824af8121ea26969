/*
 * Sends raw HTTP requests over a Unix socket and takes the replies apart again. All received bytes
 * pass through fill() into buffer_; headEnd() waits there for a complete head, parseHead() cuts it
 * off, and the readers then take the body from what follows. Bytes beyond a reply read by
 * readReply() stay in buffer_, so several replies can be read in turn from one connection.
 * Time-outs, socket errors and a close in the middle of a reply end in RawHttpError.
 */
#include "tools/fakecore/RawHttpClient.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::fakecore {

namespace {

bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> RawReply::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (sameText(k, name))
            return v;
    }
    return std::nullopt;
}

// Walks from chunk to chunk and copies the data between the size lines. For
// "3\r\nabc\r\n0\r\n\r\n" it reads size 3, appends "abc", finds size 0 at offset 8 and sets
// consumed to 13. The result does not tell malformed from incomplete, so readReply() answers both
// by reading more.
std::optional<std::string> decodeChunkedBody(std::string_view data, std::size_t* consumed) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const auto eol = data.find("\r\n", pos);
        if (eol == std::string_view::npos)
            return std::nullopt;
        std::string_view sizeText = data.substr(pos, eol - pos);
        // Chunk extensions after a semicolon are ignored.
        if (const auto semi = sizeText.find(';'); semi != std::string_view::npos)
            sizeText = sizeText.substr(0, semi);
        std::size_t size = 0;
        const auto [ptr, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
        if (sizeText.empty() || ec != std::errc() || ptr != sizeText.data() + sizeText.size())
            return std::nullopt;
        pos = eol + 2;
        if (size == 0) {
            // The empty line must follow the last chunk directly; trailer fields there give
            // nullopt.
            if (data.substr(pos, 2) != "\r\n")
                return std::nullopt;
            if (consumed)
                *consumed = pos + 2;
            return out;
        }
        if (data.size() < pos + size + 2)
            return std::nullopt;
        out.append(data.substr(pos, size));
        pos += size + 2;
    }
}

RawHttpClient::RawHttpClient(const std::string& socketPath, std::chrono::milliseconds timeout)
    : timeout_(timeout) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An equal length is refused too, so the zeroed address keeps a terminating zero after the
    // path.
    if (socketPath.size() >= sizeof addr.sun_path)
        throw RawHttpError("socket path too long: " + socketPath);
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw RawHttpError(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, because close() may overwrite errno. The descriptor is closed by hand since
        // the destructor does not run when a constructor throws.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw RawHttpError("connect " + socketPath + ": " + std::strerror(err));
    }
}

RawHttpClient::~RawHttpClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Nothing is escaped or checked, so a test can also build odd requests. An empty body gets no
// Content-Length line.
std::string RawHttpClient::buildRequest(std::string_view method, std::string_view target,
                                        std::string_view body, const Headers& headers) {
    std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
    for (const auto& [k, v] : headers)
        out += k + ": " + v + "\r\n";
    if (!body.empty())
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "\r\n";
    out.append(body);
    return out;
}

void RawHttpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            throw RawHttpError(std::string("send: ") + std::strerror(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool RawHttpClient::fill() {
    pollfd p{fd_, POLLIN, 0};
    // The time-out covers one wait, not the whole reply: a peer that keeps sending small pieces
    // can take longer in total.
    const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
    if (ready == 0)
        throw RawHttpError("no reply within " + std::to_string(timeout_.count()) + " ms");
    if (ready < 0)
        throw RawHttpError(std::string("poll: ") + std::strerror(errno));
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0)
        throw RawHttpError(std::string("recv: ") + std::strerror(errno));
    if (n == 0)
        return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string RawHttpClient::receiveSome() {
    // Bytes left over from an earlier read are handed out first, without touching the socket.
    if (buffer_.empty())
        fill();
    return std::exchange(buffer_, {});
}

// Data that arrives before the close is kept in buffer_, and each piece starts the time-out anew.
// A socket error counts as not closed.
bool RawHttpClient::waitForClose() {
    try {
        while (fill()) {
        }
        return true;
    } catch (const RawHttpError&) {
        return false;
    }
}

// Returns the offset just past the empty line, which is where the body starts. It removes nothing
// from buffer_.
std::size_t RawHttpClient::headEnd() {
    while (true) {
        const auto end = buffer_.find("\r\n\r\n");
        if (end != std::string::npos)
            return end + 4;
        if (!fill())
            throw RawHttpError("connection closed before the end of the reply head: [" + buffer_ + "]");
    }
}

// Expects end from headEnd(), so each line is sure to have its line break. Afterwards buffer_
// begins with the body.
RawReply RawHttpClient::parseHead(std::size_t end) {
    RawReply r;
    r.head = buffer_.substr(0, end);
    buffer_.erase(0, end);
    std::size_t pos = 0;
    bool first = true;
    while (pos < r.head.size()) {
        const auto eol = r.head.find("\r\n", pos);
        const std::string line = r.head.substr(pos, eol - pos);
        pos = eol + 2;
        if (line.empty())
            break;
        if (first) {
            r.statusLine = line;
            const auto sp = line.find(' ');
            // Parsing stops at the first non-digit: "HTTP/1.1 204 No Content" gives 204. Without a
            // number the status stays 0.
            if (sp != std::string::npos)
                std::from_chars(line.data() + sp + 1, line.data() + line.size(), r.status);
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        // A line without a colon becomes a header with the whole line as its name and an empty
        // value.
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    r.chunked = r.header("Transfer-Encoding").value_or("") == "chunked";
    return r;
}

RawReply RawHttpClient::readReply() {
    RawReply r = parseHead(headEnd());
    // These statuses never carry a body, so waiting for one would run into the time-out or eat the
    // next reply.
    if (r.status == 204 || r.status == 304) {
        return r;
    }
    // Checked before Content-Length, so chunked framing wins when a reply has both.
    if (r.chunked) {
        while (true) {
            std::size_t used = 0;
            if (auto body = decodeChunkedBody(buffer_, &used)) {
                r.body = std::move(*body);
                // Removes just this body, keeping the start of a following reply.
                buffer_.erase(0, used);
                return r;
            }
            if (!fill())
                throw RawHttpError("connection closed inside a chunked body");
        }
    }
    if (const auto length = r.header("Content-Length")) {
        std::size_t n = 0;
        std::from_chars(length->data(), length->data() + length->size(), n);
        while (buffer_.size() < n) {
            if (!fill())
                throw RawHttpError("connection closed inside the body");
        }
        r.body = buffer_.substr(0, n);
        buffer_.erase(0, n);
        return r;
    }
    // With neither framing header, the body ends only when the peer closes.
    while (fill()) {
    }
    r.body = std::exchange(buffer_, {});
    return r;
}

// For streams that need not end. Chunks stay in buffer_, so each round decodes again from the
// first one, and the body may hold more lines than asked for.
RawReply RawHttpClient::readLines(int lines) {
    RawReply r = parseHead(headEnd());
    while (true) {
        // Decode as much of the chunked stream as has arrived.
        std::string decoded;
        std::size_t pos = 0;
        while (true) {
            const auto eol = buffer_.find("\r\n", pos);
            if (eol == std::string::npos)
                break;
            std::size_t size = 0;
            std::from_chars(buffer_.data() + pos, buffer_.data() + eol, size, 16);
            // A chunk counts only once its data and closing line break have both arrived.
            if (buffer_.size() < eol + 2 + size + 2)
                break;
            decoded.append(buffer_, eol + 2, size);
            pos = eol + 2 + size + 2;
        }
        const auto count = std::count(decoded.begin(), decoded.end(), '\n');
        if (count >= lines) {
            r.body = decoded;
            return r;
        }
        if (!fill())
            throw RawHttpError("stream closed after " + std::to_string(count) + " lines");
    }
}

RawReply RawHttpClient::request(const std::string& socketPath, std::string_view method,
                                std::string_view target, std::string_view body, const Headers& headers,
                                std::chrono::milliseconds timeout) {
    RawHttpClient client(socketPath, timeout);
    client.send(buildRequest(method, target, body, headers));
    return client.readReply();
}

} // namespace tarnwick::fakecore
