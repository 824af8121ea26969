#pragma once
// One parsed HTTP/1.x request as the control API sees it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fakecore {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct HttpRequest {
    std::string method;
    std::string target; // as sent: path and query
    int minorVersion = 1;
    std::vector<HttpHeader> headers; // in the order sent
    std::string body;

    // First header with this name, compared without case.
    std::optional<std::string_view> header(std::string_view name) const;
    // HTTP/1.1 keeps the connection unless "Connection: close"; HTTP/1.0 closes unless keep-alive.
    bool wantsClose() const;
    std::string_view path() const;  // target before "?"
    std::string_view query() const; // after "?", may be empty
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace tarnwick::fakecore
