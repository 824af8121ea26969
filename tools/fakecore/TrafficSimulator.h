#pragma once
// Simulated, seeded traffic: open connections with growing counters, totals, rates, memory
// samples and the per-connection log lines the core prints.

#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/GoTime.h"
#include "tools/fakecore/Seeded.h"

#include <cstdint>
#include <string>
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
    // One simulated second: counters grow, some connections are replaced (churn).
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
    SimConnection make(const CoreState& state, SeededRandom& rng, std::int64_t ageSeconds);
    // Rules that give a host, with their draw: kept between connections, not reallocated.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> hostScratch_;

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
