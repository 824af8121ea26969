#pragma once
// Base of every typed service error. Failures are thrown (inside coroutines they travel to
// the awaiting caller); each service derives its own error type with its own cases.

#include <exception>
#include <string>
#include <utility>

namespace tarnwick {

// What a caller can do about a failure.
enum class ErrorCategory {
    ConnectionLost, // the peer is gone or unreachable: reconnect or report it as down
    RequestFailed,  // this one request failed: show the message, carry on
    BadReply,       // the peer answered something undecodable: log the bytes
    BadInput,       // the caller's or the user's input was refused
    Io,             // a local file or folder operation failed
    Cancelled,      // the operation was cancelled or replaced
    Other,
};

class Error : public std::exception {
public:
    Error(ErrorCategory category, std::string description)
        : category_(category)
        , description_(std::move(description)) {}

    ErrorCategory category() const noexcept { return category_; }
    // The text a user or a log line sees (UTF-8).
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ErrorCategory category_;
    std::string description_;
};

} // namespace tarnwick
