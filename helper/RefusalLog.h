#pragma once
// Log lines about refused connections, at most one per period for each uid and reason, with the
// count of the others: a peer that floods the socket cannot rotate the record of commands away.

#include "helper/HelperLog.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace tarnwick::helper {

class RefusalLog {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kDefaultPeriod{60};
    // Uids followed at once; refusals of further ones are only counted together.
    static constexpr std::size_t kMaxTracked = 256;

    explicit RefusalLog(HelperLog& log, std::chrono::seconds period = kDefaultPeriod);

    // A refused connection of `uid` for `reason` ("Permission denied", ...). The first one of a
    // period is logged as `reason` + `detail`; later ones in that period are counted.
    void refused(uid_t uid, std::string_view reason, std::string_view detail, Clock::time_point now);

    // Logs the counts of the periods that have ended by `now`. Returns when the next period with
    // a count ends, nullopt when none has one.
    std::optional<Clock::time_point> flush(Clock::time_point now);

private:
    struct Period {
        Clock::time_point end;
        std::uint64_t more = 0;
    };
    using Key = std::pair<uid_t, std::string>;

    void summarise(const Key& key, const Period& period);

    HelperLog& log_;
    std::chrono::seconds period_;
    std::map<Key, Period> periods_;
    Period untracked_; // refusals of uids beyond kMaxTracked
};

} // namespace tarnwick::helper
