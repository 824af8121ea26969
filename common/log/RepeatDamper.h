#pragma once
// Keeps a failure that repeats from filling a log: the first line of its kind is written, its
// repetitions are counted and written as one summary line now and then, and once more when they
// stop. Only warnings and errors are damped; other lines pass unchanged.

#include "common/log/LogLine.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::log {

class RepeatDamper {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Line {
        Level level;
        std::string category;
        std::string message;
        bool operator==(const Line&) const = default;
    };

    // The first summary of a repeating line comes this long after the line was written, each
    // later one after twice the previous span, up to the longest span.
    static constexpr std::chrono::seconds kFirstSummaryAfter{60};
    static constexpr std::chrono::seconds kLongestSummarySpan{3600};
    // A line not seen for this long has stopped repeating: its count is written and it is
    // forgotten, so its next occurrence is written in full again.
    static constexpr std::chrono::seconds kQuietAfter{60};
    // Distinct lines followed at once; the one seen longest ago makes room for a new one.
    static constexpr std::size_t kTrackedLines = 64;

    // Any thread. What to write for this entry, in order: the summaries of repetitions that
    // have ended, then the entry itself, or its summary when one is due; nothing while its
    // repetitions are only counted.
    std::vector<Line> admit(Level level, std::string_view category, std::string_view message, TimePoint now);

    // Any thread. The summaries of every repetition still counted, which are then forgotten
    // (the log is closing).
    std::vector<Line> drain();

    // "<message> (repeated 3 more times)".
    static std::string summaryText(std::string_view message, std::uint64_t repetitions);

private:
    struct Tracked {
        Level level;
        std::string category;
        std::string message;
        TimePoint lastWritten;
        TimePoint lastSeen;
        std::chrono::seconds span;
        std::uint64_t uncounted = 0; // seen since the line or its last summary was written
    };
    static void summarise(const Tracked& tracked, std::vector<Line>& out);

    std::mutex mutex_;
    std::vector<Tracked> tracked_;
};

} // namespace tarnwick::log
