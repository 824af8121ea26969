#pragma once
// Appends every request to a file as one JSON line, so tests can check what a client sent.

#include "tools/fakecore/HttpRequest.h"

#include <cstdio>
#include <string>

namespace tarnwick::fakecore {

class RequestLog {
public:
    // Opens `path` for appending; throws FakeCoreError(Io) when it cannot.
    explicit RequestLog(const std::string& path);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // {"method":…,"target":…,"headers":[[name,value],…],"body":…}; a body that is not UTF-8
    // goes in "bodyBase64" instead. Flushed at once.
    void append(const HttpRequest& request);

    static std::string toJsonLine(const HttpRequest& request);

private:
    std::FILE* file_ = nullptr;
};

} // namespace tarnwick::fakecore
