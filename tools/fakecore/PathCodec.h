#pragma once
// Request-target decoding with Go's URL rules, so names in paths route as the core routes them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::fakecore {

// %XX decoding; nullopt on a malformed escape. With `plusIsSpace` (query mode) "+" is a space.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);
// Go's canonical escaping of a path (url.URL.EscapedPath without a RawPath).
std::string escapePathCanonical(std::string_view path);
// The path the router matches: the raw path when the client's escaping is not the canonical
// one (so "%2F" stays inside a segment), else the decoded path. nullopt on a malformed escape.
std::optional<std::string> routingPath(std::string_view rawPath);
// Segments of a routing path without its first "/"; a "/" at the end adds no empty segment.
std::vector<std::string> pathSegments(std::string_view path);

class QueryItems {
public:
    // url.ParseQuery: pairs split at "&", each side decoded; broken pairs are dropped.
    static QueryItems parse(std::string_view query);
    // First value for the key, nullopt when absent.
    std::optional<std::string> get(std::string_view key) const;
    bool has(std::string_view key) const { return get(key).has_value(); }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

} // namespace tarnwick::fakecore
