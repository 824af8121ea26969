#pragma once
// A reply of the control API and its framing on the wire, as Go's HTTP server frames it.

#include "tools/fakecore/GoTime.h"
#include "tools/fakecore/HttpRequest.h"
#include "tools/fakecore/Seeded.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fakecore {

class StreamSource;

struct Reply {
    int status = 200;
    std::vector<HttpHeader> headers; // Content-Type and the like; Date and framing are added
    std::string body;
    bool close = false; // hang up after this reply
    // Sent this much later (delay tests); `beforeSend` runs just before, to record results.
    int delayMs = 0;
    std::function<void()> beforeSend;
    // When set, the connection becomes an endless stream fed by this source.
    std::shared_ptr<StreamSource> stream;

    static Reply json(std::string body, int status = 200);
    static Reply error(int status, std::string_view message);
    static Reply noContent();
    // Router answers: "404 page not found" and friends.
    static Reply text(int status, std::string body);
};

// Where the bytes of one reply go: the head, the framed body and, for chunked replies, the
// last-chunk marker kept apart so that it can be held back.
struct WirePlan {
    std::string head;
    std::string body;
    std::string last;
    std::string all() const { return head + body + last; }
};

struct FramingOptions {
    bool alwaysChunked = false; // chunk every body, also small ones
    std::size_t chunkSize = 0;  // largest chunk; 0 puts the whole body in one chunk
    // Loose framing: Content-Length or chunked at random, whatever the size, in chunks of random
    // sizes (the options above then do not apply).
    SeededRandom* loose = nullptr;
};

// Bodies up to this size get a Content-Length; larger ones are chunked.
inline constexpr std::size_t kChunkingThreshold = 2048;

WirePlan frameReply(const Reply& reply, bool closing, const FramingOptions& options, WallTime now);
// The head of a stream reply (chunked, sent with the first event).
std::string streamHead(bool closing, WallTime now);
// `data` as one or more chunks.
std::string encodeChunks(std::string_view data, std::size_t chunkSize);
// `data` as chunks of random sizes, from one byte up; now and then with an extension on every
// size line.
std::string encodeLooseChunks(std::string_view data, SeededRandom& random);
inline constexpr std::string_view kLastChunk = "0\r\n\r\n";

} // namespace tarnwick::fakecore
