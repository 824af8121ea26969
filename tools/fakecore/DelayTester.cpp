/*
 * Works out the result of a simulated delay test without any network traffic. DelayTester::test
 * follows the group chain to its leaf proxy and derives a delay from the seed, the leaf's name and
 * its test count. ExpectedStatus separately turns a status filter into ranges, against which a
 * status can be checked.
 */
#include "tools/fakecore/DelayTester.h"

#include "tools/fakecore/Seeded.h"

#include <charconv>

namespace tarnwick::fakecore {

namespace {
// The whole text must be one number from 100 to 999: "20x" stops from_chars before the end and is
// refused.
bool parseStatus(std::string_view text, int& out) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size() && out >= 100 && out <= 999;
}
} // namespace

std::optional<ExpectedStatus> ExpectedStatus::parse(std::string_view text) {
    ExpectedStatus e;
    if (text.empty() || text == "*")
        return e;
    // The condition is <= so that a trailing slash is seen: "200/" leaves start at 4, the size,
    // and the empty last part is refused. "200/204" ends with start at 8.
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string_view::npos)
            slash = text.size();
        const std::string_view part = text.substr(start, slash - start);
        start = slash + 1;
        const auto dash = part.find('-');
        int lo = 0;
        int hi = 0;
        if (dash == std::string_view::npos) {
            if (!parseStatus(part, lo))
                return std::nullopt;
            // A single status becomes a range of one, so accepts needs no second case.
            hi = lo;
        } else if (!parseStatus(part.substr(0, dash), lo) || !parseStatus(part.substr(dash + 1), hi) ||
                   hi < lo) {
            return std::nullopt;
        }
        e.ranges_.emplace_back(lo, hi);
        if (e.ranges_.size() > 28)
            return std::nullopt;
    }
    return e;
}

bool ExpectedStatus::accepts(int status) const {
    if (ranges_.empty())
        return true;
    for (const auto& [lo, hi] : ranges_) {
        if (status >= lo && status <= hi)
            return true;
    }
    return false;
}

bool DelayTester::isHttpUrl(std::string_view url) {
    std::string_view rest;
    if (url.substr(0, 7) == "http://")
        rest = url.substr(7);
    else if (url.substr(0, 8) == "https://")
        rest = url.substr(8);
    else
        return false;
    const auto end = rest.find_first_of("/?#");
    return !rest.substr(0, end).empty();
}

DelayOutcome DelayTester::test(const std::string& name, const std::string& url, int timeoutMs) {
    DelayOutcome out;
    if (timeoutMs <= 0) {
        out.kind = DelayOutcome::Kind::Timeout;
        return out;
    }
    if (!isHttpUrl(url))
        return out;
    const auto chain = state_.chain(name);
    ProxyEntry* leaf = chain.empty() ? nullptr : state_.find(chain.front());
    if (!leaf)
        return out;
    // Either name may be listed as dead: the tested one, such as a group, or the leaf it leads to.
    if (behaviour_.deadProxies.count(name) || behaviour_.deadProxies.count(leaf->name)) {
        out.kind = DelayOutcome::Kind::Timeout;
        out.waitMs = timeoutMs;
        return out;
    }
    const std::string& type = leaf->type;
    if (type == "Reject" || type == "RejectDrop" || type == "Pass" || type == "Compatible" || type == "Dns")
        return out;
    // The count advances even when the delay then exceeds the timeout, so the next test gets a new
    // jitter.
    const int tests = leaf->tests++;
    int delay = 0;
    if (type == "Direct") {
        delay = 5 + static_cast<int>(seededHash(behaviour_.seed, leaf->name, tests + 1) % 25);
    } else {
        // The base depends on seed and name alone and stays put between tests; the count moves
        // just the jitter. Remainders of 100 and 30 give 140 + 10 = 150 ms.
        const int base = 40 + static_cast<int>(seededHash(behaviour_.seed, leaf->name) % 360);
        const int jitter = static_cast<int>(seededHash(behaviour_.seed, leaf->name, tests + 1) % 41) - 20;
        delay = std::max(1, base + jitter);
    }
    if (delay > timeoutMs) {
        out.kind = DelayOutcome::Kind::Timeout;
        out.waitMs = timeoutMs;
        return out;
    }
    out.kind = DelayOutcome::Kind::Ok;
    out.delay = delay;
    out.waitMs = delay;
    out.status = url.find("generate_204") != std::string::npos ? 204 : 200;
    return out;
}

} // namespace tarnwick::fakecore
