#pragma once
// Simulated, seeded traffic: open connections with growing counters, totals, rates, memory
// samples and the per-connection log lines the core prints.

#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/GoTime.h"
#include "tools/fakecore/Seeded.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarnwick::fakecore {

struct SimConnection {
    std::string id;
    std::string network; // "tcp" or "udp"
    std::string type;    // inbound kind: "HTTPS", "HTTP", "Socks5"
    std::string sourcePort;
    std::string destinationIP;
    std::string destinationPort;
    std::string inboundPort;
    std::string inboundName;
    std::string host;
    std::string dnsMode;
    std::string process;
    std::string processPath;
    std::string remoteDestination;
    std::string start;
    std::vector<std::string> chains; // leaf first
    std::string rule;
    std::string rulePayload;
    std::int64_t upload = 0;
    std::int64_t download = 0;
    std::int64_t upRate = 0; // bytes per simulated second
    std::int64_t downRate = 0;
};

struct SimulationSettings {
    std::uint64_t seed = 1;
    int connections = 16;
    int churnPercent = 0;
    int inboundPort = 0; // the listener connections come in on
    std::string inboundName = "DEFAULT-MIXED";
    bool fakeIp = false;
    std::uint32_t uid = 0;
};

class TrafficSimulator {
public:
    TrafficSimulator() = default;

    // Fills the table with the configured number of connections, started some time ago.
    void populate(const CoreState& state, const SimulationSettings& settings);
    // One simulated second: counters grow, some connections are replaced (churn), and closed ones
    // are made up for, a quarter of the configured number at most per tick.
    // Returns the log lines of the connections opened in this tick.
    std::vector<std::string> tick(const CoreState& state);

    const std::vector<SimConnection>& connections() const { return connections_; }
    void closeAll() { connections_.clear(); }
    void close(const std::string& id);

    std::int64_t uploadTotal() const { return uploadTotal_; }
    std::int64_t downloadTotal() const { return downloadTotal_; }
    std::int64_t upRate() const { return lastUp_; }
    std::int64_t downRate() const { return lastDown_; }
    std::uint64_t ticks() const { return ticks_; }

    // The core's "[TCP] src --> host:port match Rule(payload) using Outer[leaf]" line.
    static std::string logLine(const SimConnection& c);
    // A connection that comes and goes within one tick, for log lines when the table is empty.
    SimConnection transient(const CoreState& state);

    // GET /connections. `memory` is the last sampled memory figure.
    std::string connectionsJson(std::int64_t memory) const;
    // Resident memory as /memory reports it on its n-th sample (the first is always 0).
    std::uint64_t memorySample(int index) const;

private:
    // What a connection needs of the profile's rules, read once per profile instead of walking
    // every rule for every connection: the rules that give a host, and the first rule that
    // matches, found through lookups by host, port and process.
    struct RuleIndex {
        std::optional<std::uint64_t> revision; // of the state it was read from
        // False when a rule's host depends on its draw: hosts are then picked by the plain walk.
        bool hostsKnown = true;
        std::uint64_t suffixDraws = 0;          // one draw per domain-suffix rule
        std::vector<std::uint32_t> withHost;    // rules that give a host, in order
        std::vector<std::uint32_t> drawsBefore; // of each of them: the draws taken before its own
        // The first rule of each text; the rare kinds are checked in order.
        std::unordered_map<std::string, std::uint32_t> domain, suffix, geoSite, dstPort, process;
        // The first keyword rule of each keyword, and the keywords' lengths: a host is matched by
        // looking up its pieces of those lengths, not by searching it for every keyword.
        std::unordered_map<std::string, std::uint32_t> keyword;
        std::vector<std::size_t> keywordLengths;
        std::vector<std::uint32_t> inOrder;
        std::uint32_t firstMatch = UINT32_MAX;
    };
    const RuleIndex& ruleIndex(const CoreState& state);
    std::uint32_t firstMatching(const CoreState& state, const SimConnection& c, const std::string& process);

    // `current`: the groups' members, kept for the batch being made.
    SimConnection make(const CoreState& state, SeededRandom& rng, std::int64_t ageSeconds,
                       CoreState::CurrentMembers& current);
    // Rules that give a host, with their draw: kept between connections, not reallocated.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> hostScratch_;
    RuleIndex index_;

    SimulationSettings settings_;
    SeededRandom rng_{1};
    std::vector<SimConnection> connections_;
    std::int64_t uploadTotal_ = 0;
    std::int64_t downloadTotal_ = 0;
    std::int64_t lastUp_ = 0;
    std::int64_t lastDown_ = 0;
    std::uint64_t ticks_ = 0;
};

} // namespace tarnwick::fakecore
