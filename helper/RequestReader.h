#pragma once
// Reads one request from a connection: until one complete JSON value or end of stream,
// bounded in size and time, so a silent or endless client cannot hold the helper.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::helper {

// Finds where the first top-level JSON object or array ends, across any split of its bytes.
// It only tracks brackets and strings; the parser judges the value afterwards.
class JsonFrameScanner {
public:
    enum class State { NeedMore, Complete, Invalid };

    // Feeds the next bytes; once Complete or Invalid, later bytes are not looked at.
    State feed(std::string_view chunk);
    State state() const { return state_; }

private:
    State state_ = State::NeedMore;
    bool started_ = false;
    bool inString_ = false;
    bool escaped_ = false;
    std::size_t depth_ = 0;
};

struct RequestRead {
    enum class Status {
        Complete,    // a whole value arrived (or bytes that cannot start one)
        EndOfStream, // the peer stopped sending before a whole value; `bytes` may be empty
        TooLarge,    // `maxBytes` arrived without a whole value
        TimedOut,    // the deadline passed without a whole value
        Failed,      // the connection failed
    };
    Status status;
    std::string bytes;
};

RequestRead readRequest(int fd, std::size_t maxBytes, std::chrono::milliseconds timeout);

} // namespace tarnwick::helper
