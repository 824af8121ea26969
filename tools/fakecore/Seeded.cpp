/*
 * Derives repeatable numbers, UUIDs and addresses from a seed, using only fixed-width integer
 * arithmetic. The address functions hash seed and host, so they keep no state, while SeededRandom
 * depends on the order of its calls.
 */
#include "tools/fakecore/Seeded.h"

#include <cstdio>

namespace tarnwick::fakecore {

std::uint64_t mix64(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t seededHash(std::uint64_t seed, std::string_view text, std::uint64_t counter) {
    std::uint64_t h = 0xCBF29CE484222325ull ^ mix64(seed);
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up from being sign-extended, which would make the hash
        // depend on the platform's char.
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001B3ull;
    }
    return mix64(h ^ mix64(counter + 0x51ED2701ull));
}

std::uint64_t SeededRandom::next() {
    // The state moves by kStep alone, which is why skip() can jump ahead with one multiplication.
    state_ += kStep;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::int64_t SeededRandom::between(std::int64_t lo, std::int64_t hi) {
    if (hi <= lo)
        return lo;
    // The added 1 includes hi: between(3, 5) draws 0 to 2 and returns 3 to 5.
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo) + 1));
}

std::string SeededRandom::uuid() {
    const std::uint64_t a = next();
    const std::uint64_t b = next();
    char buf[40];
    // The fixed 4 is the version digit; the mask and 0x8000 force the fourth group to start with
    // 8, 9, a or b.
    std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0x0FFF),
                  static_cast<unsigned>(((b >> 48) & 0x3FFF) | 0x8000),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return buf;
}

std::string simulatedIpv4(std::uint64_t seed, std::string_view host) {
    // Only the documentation networks: simulated data never names a real host.
    static constexpr const char* kNetworks[] = {"192.0.2.", "198.51.100.", "203.0.113."};
    const std::uint64_t h = seededHash(seed, host, 4);
    const char* network = kNetworks[h % (sizeof kNetworks / sizeof kNetworks[0])];
    char buf[20];
    // The last part runs from 1 to 254, avoiding 0 and 255.
    std::snprintf(buf, sizeof buf, "%s%u", network, static_cast<unsigned>(1 + ((h >> 8) % 254)));
    return buf;
}

std::string simulatedIpv6(std::uint64_t seed, std::string_view host) {
    const std::uint64_t h = seededHash(seed, host, 6);
    char buf[48];
    std::snprintf(buf, sizeof buf, "2001:db8:%x:%x::%x", static_cast<unsigned>(h & 0xFFFF),
                  static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(1 + ((h >> 32) & 0xFFFE)));
    return buf;
}

} // namespace tarnwick::fakecore
