#pragma once
// Base of every typed service error. Failures are thrown (inside coroutines they travel to
// the awaiting caller); each service derives its own error type with its own cases.

#include <exception>
#include <string>
#include <string_view>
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
    // `logText` is the same failure in English: log lines stay in one language whatever the
    // user's language is.
    Error(ErrorCategory category, std::string description, std::string logText)
        : category_(category)
        , description_(std::move(description))
        , logText_(std::move(logText)) {}

    ErrorCategory category() const noexcept { return category_; }
    // The text a user sees (UTF-8), in the language that was current when the error was made.
    const std::string& description() const noexcept { return description_; }
    // The text for log lines (UTF-8): the English form of a translated description.
    const std::string& logText() const noexcept { return logText_.empty() ? description_ : logText_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ErrorCategory category_;
    std::string description_;
    std::string logText_;
};

// The log text of any failure: a typed error's English text, else what().
inline std::string logTextOf(const std::exception& error) {
    if (const auto* typed = dynamic_cast<const Error*>(&error))
        return typed->logText();
    return error.what();
}

// The category's word in log lines.
constexpr std::string_view categoryWord(ErrorCategory category) noexcept {
    switch (category) {
    case ErrorCategory::ConnectionLost:
        return "connection lost";
    case ErrorCategory::RequestFailed:
        return "request failed";
    case ErrorCategory::BadReply:
        return "bad reply";
    case ErrorCategory::BadInput:
        return "bad input";
    case ErrorCategory::Io:
        return "io";
    case ErrorCategory::Cancelled:
        return "cancelled";
    case ErrorCategory::Other:
        break;
    }
    return "other";
}

// A typed error's category; Other for any other failure.
inline ErrorCategory errorCategoryOf(const std::exception& error) noexcept {
    if (const auto* typed = dynamic_cast<const Error*>(&error))
        return typed->category();
    return ErrorCategory::Other;
}

// "<log text> (<category word>)": the log line's text of a failure that is handled without
// the user, so that a reader of the log sees what kind of failure it was.
inline std::string categorisedLogText(const std::exception& error) {
    std::string text = logTextOf(error);
    text += " (";
    text += categoryWord(errorCategoryOf(error));
    text += ')';
    return text;
}

} // namespace tarnwick
