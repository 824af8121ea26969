#pragma once
// A "/connections" reply in the core's shape, generated without a core: a seeded mix of source
// addresses, processes, rules, nested groups, proxies and destination hosts, for benchmarks that
// need more variety than fakecore's handful of programs and hosts.

#include <QByteArray>

namespace tarnwick::bench {

struct ConnectionMix {
    int connections = 2000;
    int sources = 100;
    int processes = 50;
    int rules = 100;
    int groups = 10;
    int proxies = 40;
    int hosts = 500;
    // Rules each process is seen with; keeps the graph's links near what a desktop shows.
    int rulesPerProcess = 12;
    unsigned seed = 7;
};

QByteArray generatedConnectionsReply(const ConnectionMix& mix);

} // namespace tarnwick::bench
