/*
 * Formats a moment of the system clock as text in fixed layouts. The local-time functions start
 * from localParts, which splits the moment into calendar fields, nanoseconds and UTC offset;
 * shared helpers then print date, clock and zone for the two full timestamps, while clockTime
 * prints only the clock. httpDate goes its own way, because its text is in GMT and has no
 * fraction.
 */
#include "tools/fakecore/GoTime.h"

#include <cstdio>
#include <ctime>

namespace tarnwick::fakecore {

namespace {

struct Parts {
    std::tm tm{};
    long nanos = 0;
    long offsetSeconds = 0;
};

Parts localParts(WallTime when) {
    using namespace std::chrono;
    const auto sinceEpoch = when.time_since_epoch();
    auto secs = duration_cast<seconds>(sinceEpoch);
    auto nanos = duration_cast<nanoseconds>(sinceEpoch - secs).count();
    // The cast to seconds rounds toward zero, so a moment before 1970 can leave a negative
    // remainder. For -0.25 s it gives 0 and -250000000, which become second -1 and 750000000.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        secs -= seconds(1);
    }
    Parts p;
    const std::time_t t = static_cast<std::time_t>(secs.count());
    localtime_r(&t, &p.tm);
    p.nanos = static_cast<long>(nanos);
    p.offsetSeconds = p.tm.tm_gmtoff;
    return p;
}

std::string dateAndClock(const Parts& p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", p.tm.tm_year + 1900, p.tm.tm_mon + 1,
                  p.tm.tm_mday, p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return buf;
}

std::string zone(const Parts& p) {
    if (p.offsetSeconds == 0)
        return "Z";
    // The sign is printed on its own, so the digits come from the absolute value: -12600 gives
    // 12600 / 3600 = 3 and 1800 / 60 = 30, hence "-03:30".
    const long total = p.offsetSeconds < 0 ? -p.offsetSeconds : p.offsetSeconds;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", p.offsetSeconds < 0 ? '-' : '+', total / 3600,
                  (total % 3600) / 60);
    return buf;
}

} // namespace

std::string nowRfc3339Nano() {
    return rfc3339Nano(std::chrono::system_clock::now());
}

std::string rfc3339Nano(WallTime when) {
    const Parts p = localParts(when);
    std::string out = dateAndClock(p);
    if (p.nanos != 0) {
        char frac[32];
        std::snprintf(frac, sizeof frac, ".%09ld", p.nanos);
        std::string f(frac);
        // With nanos 520300000, ".520300000" shrinks to ".5203". nanos is not zero here, so a
        // nonzero digit stops the loop before it reaches the point.
        while (f.back() == '0')
            f.pop_back();
        out += f;
    }
    return out + zone(p);
}

std::string logTimestamp(WallTime when) {
    const Parts p = localParts(when);
    char frac[32];
    std::snprintf(frac, sizeof frac, ".%09ld", p.nanos);
    return dateAndClock(p) + frac + zone(p);
}

std::string clockTime(WallTime when) {
    const Parts p = localParts(when);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
    return buf;
}

std::string httpDate(WallTime when) {
    // Fixed English names, since strftime would follow the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace tarnwick::fakecore
