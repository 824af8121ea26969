#pragma once
// Incremental, bounded HTTP/1.x request parser with the server's error replies for bad input.

#include "tools/fakecore/HttpRequest.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::fakecore {

// Why a request was refused, and what the server answers before it hangs up.
struct HttpParseFailure {
    int status = 400;
    std::string detail; // appended to the status text after ": " when not empty

    // The raw reply bytes: status line, plain-text headers with "Connection: close", text body.
    std::string replyBytes() const;
};

struct HttpLimits {
    std::size_t maxHeaderBytes = 1 << 20; // request line and headers
    std::size_t maxBodyBytes = 16 << 20;
};

class HttpRequestParser {
public:
    using Limits = HttpLimits;
    enum class Result { NeedMore, Request, Failed };

    HttpRequestParser()
        : limits_() {}
    explicit HttpRequestParser(Limits limits)
        : limits_(limits) {}

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // Takes the next complete request out of the buffer. After Failed the parser stays failed.
    Result next(HttpRequest& request, HttpParseFailure& failure);
    std::size_t buffered() const { return buffer_.size(); }

private:
    Result fail(HttpParseFailure& failure, int status, std::string detail = {});

    Limits limits_;
    std::string buffer_;
    bool failed_ = false;
};

// Go's reason phrase for a status; "status code N" for codes it does not know.
std::string statusText(int status);

} // namespace tarnwick::fakecore
