#pragma once
// The typed error of the stand-in core: bad options, unusable profiles, socket and file failures.

#include "common/error/Error.h"

#include <string>

namespace tarnwick::fakecore {

class FakeCoreError : public Error {
public:
    enum class Kind {
        BadOption,  // a command-line flag or FAKECORE_* variable has an unusable value
        BadProfile, // the YAML configuration cannot be used; the text is the core's message
        Io,         // a file or socket operation failed
        Launch,     // the launcher could not start or reach the process
    };

    FakeCoreError(Kind kind, std::string text)
        : Error(categoryOf(kind), std::move(text))
        , kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    static ErrorCategory categoryOf(Kind kind) {
        switch (kind) {
        case Kind::BadOption:
        case Kind::BadProfile:
            return ErrorCategory::BadInput;
        case Kind::Io:
            return ErrorCategory::Io;
        case Kind::Launch:
            return ErrorCategory::ConnectionLost;
        }
        return ErrorCategory::Other;
    }

    Kind kind_;
};

} // namespace tarnwick::fakecore
