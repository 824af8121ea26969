#pragma once
// What the FAKECORE_* environment variables ask of the stand-in: simulation knobs and misbehaviour.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::fakecore {

struct Behaviour {
    // --- simulation ---
    std::uint64_t seed = 1;
    int connections = 16; // open connections kept in /connections
    int churnPercent = 0; // share of connections replaced on every tick
    int tickMs = 1000;    // one simulated second
    std::string version = "v1.19.2";
    bool laterShape = false;           // upTotal/downTotal in /traffic, "provider-name" on proxies
    std::set<std::string> deadProxies; // always time out in delay tests
    int providerNodes = 3;             // simulated nodes of a provider whose file is missing
    bool checkSecret = false;          // demand "Authorization: Bearer <secret>"
    std::string requestLogPath;        // one JSON line per request when set
    int startupDelayMs = 0;            // the socket answers before the profile is applied
    int testDelayMs = 0;               // -t waits this long before it checks (a real core loads data)
    bool noSocket = false;             // refuse to create the control socket
    bool ignoreSigterm = false;
    int exitWith = 0; // end when this process ends (0: never)

    // --- misbehaviour on the wire ---
    std::map<std::string, int> fixedStatus; // request path -> status answered instead
    int slowMs = 0;                         // pause before every answer
    enum class Split { None, Head, Bytes } split = Split::None;
    std::size_t splitBytes = 0;
    int splitDelayMs = 50;
    bool alwaysChunked = false;
    std::size_t chunkSize = 0;
    int finalChunkDelayMs = 0;
    std::optional<std::size_t> closeAfterBytes; // hang up after this many bytes of a reply
    std::vector<std::string> misbehavePaths;    // path prefixes the wire misbehaviour is limited to
    // Framing as loose as HTTP allows, from this seed (0: off): Content-Length or chunked at
    // random, chunks of random sizes, kept connections closed now and then.
    std::uint64_t looseWireSeed = 0;

    // True when the wire misbehaviour applies to this request path.
    bool misbehavesOn(std::string_view path) const;

    using Lookup = std::function<std::optional<std::string>(const char* name)>;
    // Reads every FAKECORE_* variable; throws FakeCoreError(BadOption) naming the variable.
    static Behaviour fromEnvironment(const Lookup& lookup);
    static Behaviour fromProcessEnvironment();
};

} // namespace tarnwick::fakecore
