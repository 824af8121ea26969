#pragma once
// A tiny blocking HTTP/1.1 client over a Unix socket for tests and benchmarks of fakecore: it
// sends exactly the bytes it is given and shows exactly the bytes that came back.

#include "common/error/Error.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::fakecore {

class RawHttpError : public Error {
public:
    explicit RawHttpError(std::string text)
        : Error(ErrorCategory::ConnectionLost, std::move(text)) {}
};

struct RawReply {
    int status = 0;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string head; // status line and headers as received, up to the empty line
    std::string body; // chunked bodies decoded
    bool chunked = false;

    // First header with this name, without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class RawHttpClient {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    // Connects at once; throws RawHttpError when the socket does not accept.
    explicit RawHttpClient(const std::string& socketPath,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~RawHttpClient();
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    // "METHOD target HTTP/1.1", "Host: localhost", the extra headers, Content-Length for a body.
    static std::string buildRequest(std::string_view method, std::string_view target,
                                    std::string_view body = {}, const Headers& headers = {});

    void send(std::string_view bytes);
    // Reads one whole reply: Content-Length, chunked to its last chunk, or up to the close.
    RawReply readReply();
    // Reads a stream reply until `lines` lines of its (decoded) body have arrived.
    RawReply readLines(int lines);
    // The bytes of one receive call (empty when the peer closed); throws on time-out.
    std::string receiveSome();
    // True when the peer closes the connection within the time-out.
    bool waitForClose();

    // One request on a fresh connection.
    static RawReply request(const std::string& socketPath, std::string_view method, std::string_view target,
                            std::string_view body = {}, const Headers& headers = {},
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    bool fill(); // one receive into buffer_; false when the peer closed
    std::size_t headEnd();
    RawReply parseHead(std::size_t end);

    int fd_ = -1;
    std::chrono::milliseconds timeout_;
    std::string buffer_;
};

// Decodes a complete chunked body; nullopt when it is malformed or incomplete.
std::optional<std::string> decodeChunkedBody(std::string_view data, std::size_t* consumed = nullptr);

} // namespace tarnwick::fakecore
