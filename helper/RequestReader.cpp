/*
 * Reads a descriptor in chunks until the bytes hold one bracketed value, and hands back what
 * arrived together with the reason for stopping. Each pass checks the size, then the time, then
 * polls and reads. Just the new chunk goes to the scanner, which keeps its state between calls, so
 * a value may be split anywhere.
 */
#include "helper/RequestReader.h"

#include "common/deadline/Deadline.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace tarnwick::helper {

JsonFrameScanner::State JsonFrameScanner::feed(std::string_view chunk) {
    for (const char c : chunk) {
        if (state_ != State::NeedMore)
            break;
        if (!started_) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            // A bare number or string at the top level is refused too, since its end could not be
            // found by counting brackets.
            if (c != '{' && c != '[') {
                state_ = State::Invalid;
                break;
            }
            started_ = true;
            depth_ = 1;
            continue;
        }
        if (inString_) {
            // In "a\"}" the backslash makes the next quote plain text, so the brace after it is
            // still inside the string and leaves the depth alone.
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                inString_ = false;
            continue;
        }
        switch (c) {
        case '"':
            inString_ = true;
            break;
        case '{':
        case '[':
            ++depth_;
            break;
        case '}':
        case ']':
            if (--depth_ == 0)
                state_ = State::Complete;
            break;
        default:
            break;
        }
    }
    return state_;
}

RequestRead readRequest(int fd, std::size_t maxBytes, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    JsonFrameScanner scanner;
    std::string bytes;
    char buf[4096];
    for (;;) {
        // Comes after the scan of the previous chunk, so a value of exactly maxBytes still
        // completes. It also keeps `want` above 0, so that a read of 0 bytes can only mean end of
        // stream.
        if (bytes.size() >= maxBytes)
            return {RequestRead::Status::TooLarge, std::move(bytes)};
        const int left = pollTimeoutUntil(deadline);
        if (left == 0)
            return {RequestRead::Status::TimedOut, std::move(bytes)};
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, left);
        if (ready == 0)
            continue; // the clock, not the poll, says when the time is up
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return {RequestRead::Status::Failed, std::move(bytes)};
        }
        const std::size_t want = std::min(sizeof buf, maxBytes - bytes.size());
        const ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return {RequestRead::Status::Failed, std::move(bytes)};
        }
        if (n == 0)
            return {RequestRead::Status::EndOfStream, std::move(bytes)};
        const std::string_view chunk(buf, static_cast<std::size_t>(n));
        bytes.append(chunk);
        // Bytes that followed the closing bracket in the same chunk are returned as well.
        if (scanner.feed(chunk) != JsonFrameScanner::State::NeedMore)
            return {RequestRead::Status::Complete, std::move(bytes)};
    }
}

} // namespace tarnwick::helper
