#pragma once
// Typed errors of the helper; each command handler turns them into a failure reply and a log line.

#include "common/error/Error.h"

#include <string>

namespace tarnwick::helper {

class HelperError : public Error {
public:
    using Error::Error;
};

// Bytes that are not the JSON the helper expects.
class JsonError : public HelperError {
public:
    explicit JsonError(const std::string& description)
        : HelperError(ErrorCategory::BadInput, description) {}
};

// A request refused by a safety rule; the description follows "Security: " in the reply.
class SecurityError : public HelperError {
public:
    explicit SecurityError(const std::string& description)
        : HelperError(ErrorCategory::BadInput, description) {}
};

// A local file or folder operation failed; the description names the cause.
class FileError : public HelperError {
public:
    explicit FileError(const std::string& description)
        : HelperError(ErrorCategory::Io, description) {}
};

// A process could not be started or set up.
class ProcessError : public HelperError {
public:
    explicit ProcessError(const std::string& description)
        : HelperError(ErrorCategory::Other, description) {}
};

// errno as text, e.g. "No such file or directory".
std::string errnoText(int error);

} // namespace tarnwick::helper
