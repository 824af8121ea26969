#pragma once
// Deterministic pseudo-random numbers: everything simulated derives from FAKECORE_SEED.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::fakecore {

// splitmix64 step; good enough spread for simulated data, and stable across platforms.
std::uint64_t mix64(std::uint64_t x);
// A stable hash of a text under a seed and an optional counter.
std::uint64_t seededHash(std::uint64_t seed, std::string_view text, std::uint64_t counter = 0);

class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed)
        : state_(seed) {}
    std::uint64_t next();
    // Uniform in [0, bound); 0 when bound is 0.
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }
    // Uniform in [lo, hi].
    std::int64_t between(std::int64_t lo, std::int64_t hi);
    bool chance(int percent) { return static_cast<int>(below(100)) < percent; }
    // A version-4 UUID text in lower case.
    std::string uuid();
    // As `count` calls of next() whose values are not needed.
    void skip(std::uint64_t count) { state_ += count * kStep; }

    static constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ull;

private:
    std::uint64_t state_;
};

// A public-looking IPv4 address that a host name stands for in the simulation.
std::string simulatedIpv4(std::uint64_t seed, std::string_view host);
// A documentation-range IPv6 address for the same purpose.
std::string simulatedIpv6(std::uint64_t seed, std::string_view host);

} // namespace tarnwick::fakecore
