#pragma once
// The core's command line, read with Go's flag rules ("-d x", "--d=x"); unknown flags are ignored.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::fakecore {

struct CommandLine {
    std::string homeDir;              // -d, as given (may be relative)
    std::string configFile;           // -f; "-" reads standard input
    std::string configBase64;         // -config
    std::string controllerUnix;       // -ext-ctl-unix
    std::string secret;               // -secret
    bool test = false;                // -t
    bool version = false;             // -v
    bool help = false;                // -h
    std::vector<std::string> ignored; // unknown flags, for a log line

    using Lookup = std::function<std::optional<std::string>(const char* name)>;
    // Throws FakeCoreError(BadOption) for a known flag without its value. Environment
    // fallbacks (CLASH_HOME_DIR, CLASH_CONFIG_FILE, …) fill what the flags leave empty.
    static CommandLine parse(const std::vector<std::string>& args, const Lookup& environment);
};

} // namespace tarnwick::fakecore
