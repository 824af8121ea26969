/*
 * Turns the path and query of a request target into the strings that routing works with. A raw
 * path goes through routingPath, which decodes it, escapes the result again and compares the two
 * to choose between the decoded and the raw form; pathSegments cuts a path so chosen at its
 * slashes. QueryItems::parse uses the same decoder in its plus-is-space mode and keeps the pairs
 * in order for get. No state is shared between calls, and a malformed escape comes back as nullopt
 * instead of an exception.
 */
#include "tools/fakecore/PathCodec.h"

namespace tarnwick::fakecore {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up reach the default case and get escaped.
// The percent sign is not listed either, so a literal one becomes "%25".
bool keptInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both hex digits must exist: for "%4", i is 0 and i + 2 equals the size, so the
            // escape is malformed.
            if (i + 2 >= text.size())
                return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string escapePathCanonical(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (const char ch : path) {
        const auto c = static_cast<unsigned char>(ch);
        if (keptInPath(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::optional<std::string> routingPath(std::string_view rawPath) {
    auto decoded = percentDecode(rawPath);
    if (!decoded)
        return std::nullopt;
    // "/a%20b" decodes to "/a b" and escapes back to itself, so the decoded form is used. "/a%2Fb"
    // decodes to "/a/b", which escapes to "/a/b" and differs, so the raw text is kept.
    if (escapePathCanonical(*decoded) == rawPath)
        return decoded;
    return std::string(rawPath);
}

std::vector<std::string> pathSegments(std::string_view path) {
    std::vector<std::string> segments;
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    if (path.empty())
        return segments;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            // "/a//b/" gives "a", "" and "b": empty segments in the middle stay, only the one
            // after the last slash is dropped.
            if (start < path.size())
                segments.emplace_back(path.substr(start));
            break;
        }
        segments.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

QueryItems QueryItems::parse(std::string_view query) {
    QueryItems q;
    std::size_t start = 0;
    // The last pair sets amp to the size and start to one past it, which ends the loop.
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        if (amp == std::string_view::npos)
            amp = query.size();
        const std::string_view pair = query.substr(start, amp - start);
        start = amp + 1;
        if (pair.empty() || pair.find(';') != std::string_view::npos)
            continue;
        const auto eq = pair.find('=');
        // Without "=", eq is npos and the whole pair becomes the key, with an empty value.
        const auto key = percentDecode(pair.substr(0, eq), true);
        const auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                                        : percentDecode(pair.substr(eq + 1), true);
        if (key && value)
            q.items_.emplace_back(std::move(*key), std::move(*value));
    }
    return q;
}

std::optional<std::string> QueryItems::get(std::string_view key) const {
    for (const auto& [k, v] : items_) {
        if (k == key)
            return v;
    }
    return std::nullopt;
}

} // namespace tarnwick::fakecore
