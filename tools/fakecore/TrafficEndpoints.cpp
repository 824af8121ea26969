// The /connections, /traffic, /memory, /logs and /dns/query endpoints.
#include "tools/fakecore/ControlApi.h"

#include "tools/fakecore/GoJson.h"
#include "tools/fakecore/Seeded.h"
#include "tools/fakecore/StreamSource.h"

#include <QHostAddress>

#include <memory>

namespace tarnwick::fakecore {

namespace {

struct RrType {
    const char* name;
    int code;
};

// The lookup compares names exactly, so "AAAA" is found but "aaaa" is refused as an invalid type.
constexpr RrType kRrTypes[] = {
    {"A", 1},      {"NS", 2},      {"CNAME", 5}, {"SOA", 6},    {"PTR", 12},   {"HINFO", 13},
    {"MX", 15},    {"TXT", 16},    {"AAAA", 28}, {"SRV", 33},   {"NAPTR", 35}, {"DS", 43},
    {"RRSIG", 46}, {"DNSKEY", 48}, {"SVCB", 64}, {"HTTPS", 65}, {"CAA", 257},  {"ANY", 255},
};

} // namespace

Reply ControlApi::connections(Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method();
    TrafficSimulator& sim = host_.traffic();
    // One segment addresses the whole table; otherwise the second segment is the id of a single
    // connection.
    if (s.size() == 1) {
        if (m == "GET")
            return Reply::json(sim.connectionsJson(host_.lastMemory()));
        if (m == "DELETE") {
            sim.closeAll();
            return Reply::noContent();
        }
        return methodNotAllowed("GET, DELETE");
    }
    if (m != "DELETE")
        return methodNotAllowed("DELETE");
    // An id that cannot be decoded or is not in the table gets the same empty reply as a closed
    // one, so a repeated DELETE does no harm.
    if (const auto id = percentDecode(s[1]))
        sim.close(*id);
    return Reply::noContent();
}

Reply ControlApi::traffic(Call& call) {
    if (call.method() != "GET")
        return methodNotAllowed("GET");
    // The sample function runs long after this call has returned, so it captures the simulator and
    // not the call. The simulator must outlive the stream.
    TrafficSimulator* sim = &host_.traffic();
    // Read once here, so a stream keeps the shape it was opened with.
    const bool totals = host_.behaviour().laterShape;
    Reply reply;
    reply.stream = std::make_shared<PeriodicStream>(host_.behaviour().tickMs, [sim, totals](int) {
        JsonWriter w;
        w.beginObject().field("up", sim->upRate()).field("down", sim->downRate());
        if (totals)
            w.field("upTotal", sim->uploadTotal()).field("downTotal", sim->downloadTotal());
        w.endObject();
        return w.finish();
    });
    return reply;
}

Reply ControlApi::memory(Call& call) {
    if (call.method() != "GET")
        return methodNotAllowed("GET");
    CoreHost* host = &host_;
    Reply reply;
    reply.stream = std::make_shared<PeriodicStream>(host_.behaviour().tickMs, [host](int index) {
        const std::uint64_t inuse = host->traffic().memorySample(index);
        // Sample 0 is always zero. Not storing it keeps a newly opened stream from resetting the
        // memory figure that connections reports.
        if (index > 0)
            host->setLastMemory(static_cast<std::int64_t>(inuse));
        JsonWriter w;
        w.beginObject().field("inuse", inuse).field("oslimit", 0).endObject();
        return w.finish();
    });
    return reply;
}

Reply ControlApi::logs(Call& call) {
    if (call.method() != "GET")
        return methodNotAllowed("GET");
    const std::string levelText = call.query.get("level").value_or("");
    // A missing level and an empty one both mean Info; only text that does not parse is refused.
    const auto level =
        levelText.empty() ? std::optional<CoreLogLevel>(CoreLogLevel::Info) : parseLogLevel(levelText);
    if (!level)
        return bodyInvalid();
    const bool structured = call.query.get("format").value_or("") == "structured";
    Reply reply;
    reply.stream = std::make_shared<LogStream>(host_.logger(), *level, structured);
    return reply;
}

Reply ControlApi::dnsQuery(Call& call) {
    if (call.method() != "GET")
        return methodNotAllowed("GET");
    const CoreState& state = host_.state();
    if (!state.profile().dns.enable)
        return Reply::error(500, "DNS section is disabled");
    std::string name = call.query.get("name").value_or("");
    const std::string typeText = call.query.get("type").value_or("A");
    const RrType* type = nullptr;
    for (const auto& t : kRrTypes) {
        if (typeText == t.name)
            type = &t;
    }
    if (!type)
        return Reply::error(400, "invalid query type");
    // Makes the name fully qualified: "example.com" becomes "example.com.", and bare drops the dot
    // again for the lookups. An empty name becomes ".", the root, with bare empty.
    if (name.empty() || name.back() != '.')
        name += '.';
    const std::string bare = name.substr(0, name.size() - 1);

    std::vector<std::string> answers;
    // Rejects the root, names over 253 characters, names with an empty label inside, and names
    // ending in ".invalid", such as "a.invalid".
    const bool resolvable = !bare.empty() && bare.size() <= 253 && bare.find("..") == std::string::npos &&
                            !(bare.size() >= 8 && bare.compare(bare.size() - 8, 8, ".invalid") == 0);
    if (resolvable && (type->code == 1 || type->code == 28)) {
        const auto& hosts = state.profile().hosts;
        // A hosts entry replaces the simulated address completely. If it has only IPv4 addresses,
        // an AAAA query gets no answers but still Status 0.
        if (auto it = hosts.find(bare); it != hosts.end()) {
            for (const auto& a : it->second) {
                const QHostAddress addr(QString::fromStdString(a));
                const bool v4 = addr.protocol() == QAbstractSocket::IPv4Protocol;
                // Keeps IPv4 for A and IPv6 for AAAA, and skips entries that are not IP addresses.
                if (!addr.isNull() && v4 == (type->code == 1))
                    answers.push_back(a);
            }
        } else {
            const std::uint64_t seed = host_.behaviour().seed;
            answers.push_back(type->code == 1 ? simulatedIpv4(seed, bare) : simulatedIpv6(seed, bare));
        }
    }

    JsonWriter w;
    w.beginObject();
    w.field("AD", false);
    // Without answers the key is left out, not written as an empty array.
    if (!answers.empty()) {
        w.key("Answer").beginArray();
        for (const auto& a : answers)
            w.beginObject()
                .field("TTL", 300)
                .field("data", a)
                .field("name", name)
                .field("type", type->code)
                .endObject();
        w.endArray();
    }
    w.field("CD", false);
    w.key("Question").beginArray();
    w.beginObject().field("Name", name).field("Qtype", type->code).field("Qclass", 1).endObject();
    w.endArray();
    w.field("RA", true);
    w.field("RD", true);
    // 0 is NOERROR and 3 is NXDOMAIN. The root counts as existing although it is not resolvable
    // here, and a valid name asked for MX gets 0 without answers.
    w.field("Status", resolvable || bare.empty() ? 0 : 3);
    w.field("TC", false);
    w.endObject();
    return Reply::json(w.finish());
}

} // namespace tarnwick::fakecore
