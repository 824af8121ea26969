/*
 * Looks up and interprets the parts of a parsed request. Header names and connection tokens are
 * both compared through equalsIgnoreCase, and path and query split the stored target at its first
 * question mark. The views returned by the request's methods point into its own strings, so they
 * last only while it is alive and unchanged.
 */
#include "tools/fakecore/HttpRequest.h"

#include <cctype>

namespace tarnwick::fakecore {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower needs a value in the range of unsigned char; a negative char would be undefined
        // behaviour.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equalsIgnoreCase(h.name, name))
            return std::string_view(h.value);
    }
    return std::nullopt;
}

namespace {
// True when the comma-separated header value lists `token` (no case).
bool listsToken(std::string_view value, std::string_view token) {
    std::size_t start = 0;
    // Reaching the end sets start to size + 1, which ends the loop. "keep-alive, Close" is cut
    // into "keep-alive" and "Close", the second without its leading space.
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos)
            end = value.size();
        std::string_view item = value.substr(start, end - start);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (equalsIgnoreCase(item, token))
            return true;
        start = end + 1;
    }
    return false;
}
} // namespace

bool HttpRequest::wantsClose() const {
    bool close = false;
    bool keepAlive = false;
    // Connection may appear on several lines, so the findings add up over all of them before
    // "close" is given precedence over "keep-alive".
    for (const auto& h : headers) {
        if (equalsIgnoreCase(h.name, "Connection")) {
            close = close || listsToken(h.value, "close");
            keepAlive = keepAlive || listsToken(h.value, "keep-alive");
        }
    }
    if (close)
        return true;
    return minorVersion == 0 && !keepAlive;
}

std::string_view HttpRequest::path() const {
    const std::string_view t(target);
    return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
    const std::string_view t(target);
    const auto q = t.find('?');
    // "/a?b?c" gives "b?c": later question marks belong to the query.
    return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

} // namespace tarnwick::fakecore
