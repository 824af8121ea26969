#pragma once
// Simulated delay tests: a seeded delay per proxy, time-outs for dead proxies, failures for REJECT.

#include "tools/fakecore/Behaviour.h"
#include "tools/fakecore/CoreState.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::fakecore {

// The "expected" parameter: "*", "204", "200/204", "200-299", up to 28 ranges.
class ExpectedStatus {
public:
    static std::optional<ExpectedStatus> parse(std::string_view text);
    bool accepts(int status) const;

private:
    std::vector<std::pair<int, int>> ranges_; // empty accepts everything
};

struct DelayOutcome {
    enum class Kind { Ok, Timeout, Failed } kind = Kind::Failed;
    int delay = 0;  // ms, for Ok
    int waitMs = 0; // how long the test takes before it answers
    int status = 0; // the simulated HTTP status of the test URL, for Ok
};

class DelayTester {
public:
    DelayTester(CoreState& state, const Behaviour& behaviour)
        : state_(state)
        , behaviour_(behaviour) {}

    // Tests through `name` (a group tests its current member). Each call varies the delay a
    // little, the same way for the same seed.
    DelayOutcome test(const std::string& name, const std::string& url, int timeoutMs);

    static bool isHttpUrl(std::string_view url);

private:
    CoreState& state_;
    const Behaviour& behaviour_;
};

} // namespace tarnwick::fakecore
