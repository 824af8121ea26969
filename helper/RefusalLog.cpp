/*
 * Turns a stream of refusals into few log lines. A refusal either opens a period and is logged at
 * once, or only raises a counter, which is written out when a later refusal or a flush finds the
 * period over. The caller passes the time in, and nothing here takes a lock, so calls have to come
 * one at a time.
 */
#include "helper/RefusalLog.h"

namespace tarnwick::helper {

RefusalLog::RefusalLog(HelperLog& log, std::chrono::seconds period)
    : log_(log)
    , period_(period) {}

void RefusalLog::summarise(const Key& key, const Period& period) {
    // The first refusal was logged when its period opened, so without repeats there is nothing
    // left to say.
    if (period.more == 0)
        return;
    log_.warn(key.second + " for uid " + std::to_string(key.first) + ": " + std::to_string(period.more) +
              " more connections refused in " + std::to_string(period_.count()) + " s");
}

void RefusalLog::refused(uid_t uid, std::string_view reason, std::string_view detail, Clock::time_point now) {
    Key key{uid, std::string(reason)};
    auto it = periods_.find(key);
    if (it != periods_.end() && now < it->second.end) {
        ++it->second.more;
        return;
    }
    if (it != periods_.end()) {
        summarise(it->first, it->second);
        periods_.erase(it);
    }
    // Ended periods stay in the map until a flush or a refusal with the same key, so room is made
    // before a new key is turned away.
    if (periods_.size() >= kMaxTracked)
        flush(now);
    if (periods_.size() >= kMaxTracked) {
        // The shared period starts with the first refusal it counts, not with the previous
        // summary.
        if (untracked_.more == 0)
            untracked_.end = now + period_;
        ++untracked_.more;
        return;
    }
    log_.warn(std::string(reason) + std::string(detail));
    periods_.emplace(std::move(key), Period{now + period_, 0});
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::flush(Clock::time_point now) {
    std::optional<Clock::time_point> next;
    for (auto it = periods_.begin(); it != periods_.end();) {
        if (now >= it->second.end) {
            summarise(it->first, it->second);
            it = periods_.erase(it);
            continue;
        }
        if (it->second.more > 0 && (!next || it->second.end < *next))
            next = it->second.end;
        ++it;
    }
    if (untracked_.more > 0) {
        if (now >= untracked_.end) {
            log_.warn("Refused " + std::to_string(untracked_.more) + " more connections of other users in " +
                      std::to_string(period_.count()) + " s");
            untracked_ = {};
        } else if (!next || untracked_.end < *next) {
            next = untracked_.end;
        }
    }
    return next;
}

} // namespace tarnwick::helper
