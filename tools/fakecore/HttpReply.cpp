/*
 * Builds replies and turns them into the bytes that go on the wire. The Reply factories fill in
 * status, headers and body; frameReply then writes the head, chooses between Content-Length and
 * chunks, and calls one of the two chunk encoders when needed. The encoders leave out the closing
 * zero chunk, which frameReply puts in its own field of the plan. streamHead makes the head for a
 * reply whose length is not known beforehand.
 */
#include "tools/fakecore/HttpReply.h"

#include "tools/fakecore/GoJson.h"
#include "tools/fakecore/HttpRequestParser.h"

#include <algorithm>
#include <cstdio>

namespace tarnwick::fakecore {

Reply Reply::json(std::string body, int status) {
    Reply r;
    r.status = status;
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(body);
    return r;
}

Reply Reply::error(int status, std::string_view message) {
    return json(errorBody(message), status);
}

Reply Reply::noContent() {
    Reply r;
    r.status = 204;
    return r;
}

Reply Reply::text(int status, std::string body) {
    Reply r;
    r.status = status;
    r.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
    r.headers.push_back({"X-Content-Type-Options", "nosniff"});
    r.body = std::move(body);
    return r;
}

std::string encodeChunks(std::string_view data, std::size_t chunkSize) {
    std::string out;
    // A chunk of size zero would read as the end of the body, so empty data gives no bytes. This
    // also keeps step above zero for the division and the loop below.
    if (data.empty())
        return out;
    const std::size_t step = chunkSize == 0 ? data.size() : chunkSize;
    // Twelve spare bytes per chunk cover two line ends and a size of up to eight hex digits.
    out.reserve(data.size() + (data.size() / step + 1) * 12);
    // Ten bytes with a chunkSize of 4 go out as chunks of 4, 4 and 2.
    for (std::size_t pos = 0; pos < data.size(); pos += step) {
        const std::size_t n = std::min(step, data.size() - pos);
        char size[24];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(data.substr(pos, n));
        out += "\r\n";
    }
    return out;
}

std::string encodeLooseChunks(std::string_view data, SeededRandom& random) {
    std::string out;
    if (data.empty())
        return out;
    // The largest chunk of this body: one byte as often as a few kilobytes. Large bodies are
    // never cut into bytes, which would only make them slow.
    static constexpr std::size_t kLargest[] = {1, 3, 16, 100, 1000, 4096, 65536};
    std::size_t tier = random.below(std::size(kLargest));
    // A body above 256 KiB that drew 1, 3, 16 or 100 moves up to 1000; higher draws stay as they
    // are.
    while (data.size() > 256 * 1024 && kLargest[tier] < 1000)
        ++tier;
    const std::size_t largest = kLargest[tier];
    const bool extensions = random.chance(10);
    for (std::size_t pos = 0; pos < data.size();) {
        // The draw starts at 1, so pos moves on in every round and no zero-size chunk ends the
        // body early.
        const std::size_t n =
            std::min<std::size_t>(data.size() - pos, std::size_t(random.between(1, std::int64_t(largest))));
        char size[24];
        std::snprintf(size, sizeof size, "%zx", n);
        out += size;
        if (extensions)
            out += ";fakecore=loose";
        out += "\r\n";
        out.append(data.substr(pos, n));
        out += "\r\n";
        pos += n;
    }
    return out;
}

namespace {

// HTTP gives these statuses no body: frameReply then leaves out reply.body and writes neither
// Content-Length nor Transfer-Encoding.
bool bodyAllowed(int status) {
    return status != 204 && status != 304 && !(status >= 100 && status < 200);
}

std::string statusLine(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
}

} // namespace

WirePlan frameReply(const Reply& reply, bool closing, const FramingOptions& options, WallTime now) {
    WirePlan plan;
    std::vector<HttpHeader> headers = reply.headers;
    // The stable sort keeps headers of the same name in the order they were added.
    std::stable_sort(headers.begin(), headers.end(),
                     [](const HttpHeader& a, const HttpHeader& b) { return a.name < b.name; });
    plan.head = statusLine(reply.status);
    for (const auto& h : headers)
        plan.head += h.name + ": " + h.value + "\r\n";
    if (closing)
        plan.head += "Connection: close\r\n";

    const bool withBody = bodyAllowed(reply.status);
    // The loose draw happens only for a non-empty body that may be sent, so other replies take
    // nothing from the random sequence here. An empty body, where one is allowed, gets
    // "Content-Length: 0".
    const bool chunked = withBody && !reply.body.empty() &&
                         (options.loose ? options.loose->chance(50)
                                        : options.alwaysChunked || reply.body.size() > kChunkingThreshold);
    if (chunked)
        plan.head += "Transfer-Encoding: chunked\r\n";
    plan.head += "Date: " + httpDate(now) + "\r\n";
    if (withBody && !chunked)
        plan.head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    plan.head += "\r\n";

    if (chunked) {
        plan.body = options.loose ? encodeLooseChunks(reply.body, *options.loose)
                                  : encodeChunks(reply.body, options.chunkSize);
        plan.last = std::string(kLastChunk);
    } else if (withBody) {
        plan.body = reply.body;
    }
    return plan;
}

std::string streamHead(bool closing, WallTime now) {
    std::string head = statusLine(200) + "Content-Type: application/json\r\n";
    if (closing)
        head += "Connection: close\r\n";
    head += "Transfer-Encoding: chunked\r\nDate: " + httpDate(now) + "\r\n\r\n";
    return head;
}

} // namespace tarnwick::fakecore
