/*
 * Decides which log lines are to be written and returns them to the caller. admit keeps an entry
 * per distinct level, category and message, and turns its count of repeats into a summary when a
 * span ends, the line falls quiet or the entry is evicted. A mutex guards the entries. There is no
 * timer, so a quiet line is summed up only at the next admit or drain.
 */
#include "common/log/RepeatDamper.h"

#include <algorithm>

namespace tarnwick::log {

std::string RepeatDamper::summaryText(std::string_view message, std::uint64_t repetitions) {
    std::string text(message);
    text += " (repeated ";
    text += std::to_string(repetitions);
    text += repetitions == 1 ? " more time)" : " more times)";
    return text;
}

void RepeatDamper::summarise(const Tracked& tracked, std::vector<Line>& out) {
    // A line seen once has a count of 0 and adds nothing. The count is not reset here: callers
    // zero it or drop the entry.
    if (tracked.uncounted > 0)
        out.push_back({tracked.level, tracked.category, summaryText(tracked.message, tracked.uncounted)});
}

std::vector<RepeatDamper::Line> RepeatDamper::admit(Level level, std::string_view category,
                                                    std::string_view message, TimePoint now) {
    std::vector<Line> out;
    const std::lock_guard lock(mutex_);
    // Repetitions that have stopped are summed up before anything newer is written.
    std::erase_if(tracked_, [&](const Tracked& t) {
        if (now - t.lastSeen < kQuietAfter)
            return false;
        summarise(t, out);
        return true;
    });
    // Lines below Warning still trigger the expiry above, but are not tracked themselves.
    if (level < Level::Warning) {
        out.push_back({level, std::string(category), std::string(message)});
        return out;
    }
    const auto found = std::find_if(tracked_.begin(), tracked_.end(), [&](const Tracked& t) {
        return t.level == level && t.category == category && t.message == message;
    });
    if (found == tracked_.end()) {
        if (tracked_.size() >= kTrackedLines) {
            const auto oldest =
                std::min_element(tracked_.begin(), tracked_.end(),
                                 [](const Tracked& a, const Tracked& b) { return a.lastSeen < b.lastSeen; });
            // The evicted line's count is written now, or it would be lost.
            summarise(*oldest, out);
            tracked_.erase(oldest);
        }
        tracked_.push_back(
            {level, std::string(category), std::string(message), now, now, kFirstSummaryAfter, 0});
        out.push_back({level, std::string(category), std::string(message)});
        return out;
    }
    Tracked& t = *found;
    t.lastSeen = now;
    ++t.uncounted;
    // With a repeat every 10 s from 0 s, the summary at 60 s counts 6; the span doubles to 120 s,
    // so the next is due at 180 s.
    if (now - t.lastWritten >= t.span) {
        summarise(t, out);
        t.uncounted = 0;
        t.lastWritten = now;
        t.span = std::min(t.span * 2, kLongestSummarySpan);
    }
    return out;
}

std::vector<RepeatDamper::Line> RepeatDamper::drain() {
    std::vector<Line> out;
    const std::lock_guard lock(mutex_);
    for (const Tracked& t : tracked_)
        summarise(t, out);
    tracked_.clear();
    return out;
}

} // namespace tarnwick::log
