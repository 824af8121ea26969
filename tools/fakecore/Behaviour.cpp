/*
 * Turns FAKECORE_ environment variables into one Behaviour value that describes how the fake core
 * should act. fromEnvironment asks a lookup function for each variable, so the settings can come
 * from any source; fromProcessEnvironment supplies one that reads the real environment. A variable
 * that is not set leaves its field at the default, and a malformed one ends the reading with a
 * BadOption error through bad. Later, misbehavesOn tells for a request path whether the
 * misbehaviour applies to it.
 */
#include "tools/fakecore/Behaviour.h"

#include "tools/fakecore/FakeCoreError.h"

#include <charconv>
#include <cstdlib>

namespace tarnwick::fakecore {

namespace {

// Always throws. Being marked noreturn, it lets flag end in a call to it without a return value.
// The message shows the setting as it was given, for example "FAKECORE_CHURN=101: out of range
// 0..100".
[[noreturn]] void bad(const char* name, std::string_view value, std::string_view why) {
    throw FakeCoreError(FakeCoreError::Kind::BadOption,
                        std::string(name) + "=" + std::string(value) + ": " + std::string(why));
}

// Reads a whole number and accepts it only between min and max, both included. The caller picks T,
// and with it the largest value that can be read at all.
template <typename T> T number(const char* name, const std::string& text, T min, T max) {
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end pointer must be compared
    // too: "50ms" would otherwise pass as 50. It skips no leading space and takes no plus sign, so
    // " 5" and "+5" are refused. A number too large for T also ends here, before the range check.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        bad(name, text, "not a whole number");
    if (value < min || value > max)
        bad(name, text, "out of range " + std::to_string(min) + ".." + std::to_string(max));
    return value;
}

// Spelling is exact, so "True" is an error. A variable that is set but empty counts as off, unlike
// in number, where empty text is refused.
bool flag(const char* name, const std::string& text) {
    if (text == "1" || text == "true" || text == "yes")
        return true;
    if (text == "0" || text == "false" || text == "no" || text.empty())
        return false;
    bad(name, text, "expected 1 or 0");
}

// Splits at sep, trims spaces around each item and drops empty ones: " a, ,b" gives "a" and "b".
// Callers can therefore rely on each item having at least one character.
std::vector<std::string> splitList(std::string_view text, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty())
            out.emplace_back(item);
        // The last item ends at text.size(), so this moves start one past it and ends the loop. A
        // trailing separator leaves start equal to the size, which gives one more empty item that
        // is dropped.
        start = end + 1;
    }
    return out;
}

} // namespace

// An empty list means every path. Otherwise an entry matches as a plain text prefix, so "/proxies"
// also covers "/proxies/Proxy". A path shorter than the entry is no problem, since substr stops at
// its end.
bool Behaviour::misbehavesOn(std::string_view path) const {
    if (misbehavePaths.empty())
        return true;
    for (const auto& prefix : misbehavePaths) {
        if (path.substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}

Behaviour Behaviour::fromEnvironment(const Lookup& lookup) {
    Behaviour b;
    const auto get = [&](const char* name) { return lookup(name); };

    if (auto v = get("FAKECORE_SEED"))
        b.seed = number<std::uint64_t>("FAKECORE_SEED", *v, 0, UINT64_MAX);
    if (auto v = get("FAKECORE_CONNECTIONS"))
        b.connections = number<int>("FAKECORE_CONNECTIONS", *v, 0, 100000);
    if (auto v = get("FAKECORE_CHURN"))
        b.churnPercent = number<int>("FAKECORE_CHURN", *v, 0, 100);
    if (auto v = get("FAKECORE_TICK_MS"))
        b.tickMs = number<int>("FAKECORE_TICK_MS", *v, 10, 60000);
    if (auto v = get("FAKECORE_VERSION")) {
        // Counts bytes, not characters, so a version text with non-ASCII letters reaches the limit
        // sooner.
        if (v->empty() || v->size() > 64)
            bad("FAKECORE_VERSION", *v, "expected a version text of 1 to 64 bytes");
        b.version = *v;
    }
    if (auto v = get("FAKECORE_SHAPE")) {
        if (*v == "v1.19.2")
            b.laterShape = false;
        else if (*v == "later")
            b.laterShape = true;
        else
            bad("FAKECORE_SHAPE", *v, "expected v1.19.2 or later");
    }
    if (auto v = get("FAKECORE_DEAD_PROXIES")) {
        // Names are separated by commas and trimmed, so a proxy whose name contains a comma cannot
        // be listed here.
        for (auto& name : splitList(*v, ','))
            b.deadProxies.insert(std::move(name));
    }
    if (auto v = get("FAKECORE_PROVIDER_NODES"))
        b.providerNodes = number<int>("FAKECORE_PROVIDER_NODES", *v, 0, 10000);
    if (auto v = get("FAKECORE_CHECK_SECRET"))
        b.checkSecret = flag("FAKECORE_CHECK_SECRET", *v);
    if (auto v = get("FAKECORE_REQUEST_LOG"))
        b.requestLogPath = *v;
    if (auto v = get("FAKECORE_STARTUP_DELAY_MS"))
        b.startupDelayMs = number<int>("FAKECORE_STARTUP_DELAY_MS", *v, 0, 600000);
    if (auto v = get("FAKECORE_TEST_DELAY_MS"))
        b.testDelayMs = number<int>("FAKECORE_TEST_DELAY_MS", *v, 0, 600000);
    if (auto v = get("FAKECORE_NO_SOCKET"))
        b.noSocket = flag("FAKECORE_NO_SOCKET", *v);
    if (auto v = get("FAKECORE_IGNORE_SIGTERM"))
        b.ignoreSigterm = flag("FAKECORE_IGNORE_SIGTERM", *v);

    if (auto v = get("FAKECORE_EXIT_WITH"))
        b.exitWith = number<int>("FAKECORE_EXIT_WITH", *v, 1, INT32_MAX);
    if (auto v = get("FAKECORE_STATUS")) {
        // An entry is never empty, because splitList drops empty items; that is why front() can be
        // called on it below.
        for (const auto& entry : splitList(*v, ';')) {
            // Searches from the end so that a path may itself contain '=': "/a=b=503" sets status
            // 503 for the path "/a=b".
            const auto eq = entry.rfind('=');
            if (eq == std::string::npos || eq == 0 || entry.front() != '/')
                bad("FAKECORE_STATUS", *v, "expected /path=status entries separated by ';'");
            // If a path is listed twice, the later status wins. An entry without a number, such as
            // "/version=", is refused by number.
            b.fixedStatus[entry.substr(0, eq)] =
                number<int>("FAKECORE_STATUS", entry.substr(eq + 1), 100, 999);
        }
    }
    if (auto v = get("FAKECORE_SLOW_MS"))
        b.slowMs = number<int>("FAKECORE_SLOW_MS", *v, 0, 600000);
    if (auto v = get("FAKECORE_SPLIT_WRITES")) {
        // Three forms: "head" splits after the head, an empty value changes nothing, and anything
        // else must be a piece size, so "40" selects Bytes with 40. A size of 0 is refused, as a
        // piece needs at least one byte.
        if (*v == "head") {
            b.split = Split::Head;
        } else if (!v->empty()) {
            b.split = Split::Bytes;
            b.splitBytes = number<std::size_t>("FAKECORE_SPLIT_WRITES", *v, 1, 1 << 30);
        }
    }
    if (auto v = get("FAKECORE_SPLIT_DELAY_MS"))
        b.splitDelayMs = number<int>("FAKECORE_SPLIT_DELAY_MS", *v, 0, 600000);
    if (auto v = get("FAKECORE_CHUNKED"))
        b.alwaysChunked = flag("FAKECORE_CHUNKED", *v);
    if (auto v = get("FAKECORE_CHUNK_SIZE"))
        b.chunkSize = number<std::size_t>("FAKECORE_CHUNK_SIZE", *v, 0, 1 << 30);
    if (auto v = get("FAKECORE_FINAL_CHUNK_DELAY_MS"))
        b.finalChunkDelayMs = number<int>("FAKECORE_FINAL_CHUNK_DELAY_MS", *v, 0, 600000);
    if (auto v = get("FAKECORE_CLOSE_AFTER"))
        b.closeAfterBytes = number<std::size_t>("FAKECORE_CLOSE_AFTER", *v, 0, SIZE_MAX);
    if (auto v = get("FAKECORE_LOOSE_WIRE"))
        b.looseWireSeed = number<std::uint64_t>("FAKECORE_LOOSE_WIRE", *v, 0, UINT64_MAX);
    // A value that is empty or holds nothing but separators yields an empty list, which
    // misbehavesOn takes as every path and not as none.
    if (auto v = get("FAKECORE_MISBEHAVE_PATHS"))
        b.misbehavePaths = splitList(*v, ',');
    return b;
}

Behaviour Behaviour::fromProcessEnvironment() {
    return fromEnvironment([](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // A variable that is not set must be told apart from an empty one, because flag and number
        // treat empty text as a value. The check also has to come first, since a std::string
        // cannot be built from a null pointer.
        if (!v)
            return std::nullopt;
        return std::string(v);
    });
}

} // namespace tarnwick::fakecore
