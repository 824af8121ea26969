#pragma once
// Starts programs for the helper: tools run to completion with their output collected, detached
// programs, and the core; optionally as another user with chosen ambient capabilities. Only an
// argument list is ever passed, never a shell string.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::helper {

// Who a started program runs as.
struct RunAs {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups
};

struct SpawnRequest {
    std::string executable;               // path; shown in errors, and run unless `executableFd` is set
    int executableFd = -1;                // run exactly this open file (fexecve)
    std::vector<std::string> arguments;   // after argv[0], which is `executable`
    std::vector<std::string> environment; // "NAME=value"
    std::optional<RunAs> runAs;
    std::vector<int> ambientCapabilities; // CAP_* numbers, kept across the user switch and exec
    std::string workDirectory;            // entered after the user switch; empty: "/"
    // Standard output and error: this descriptor when >= 0, else /dev/null.
    int outputFd = -1;
    bool newSession = false;
    bool detach = false; // started through an intermediate process, so nobody has to reap it
};

// Starts the program and returns once it has been executed (pid; 0 when detached).
// ProcessError with the cause ("No such file or directory", "... while switching user") when the
// program could not be started.
pid_t spawnProcess(const SpawnRequest& request);

struct CommandResult {
    bool success = false; // started and exited with status 0
    std::string output;   // standard output and error together; "" when not valid UTF-8
};

struct CommandOptions {
    std::optional<RunAs> runAs;
    std::vector<std::string> environment; // empty: a minimal root environment
    std::chrono::milliseconds timeout{15000};
    std::size_t maxOutputBytes = 64 * 1024;
};

// Runs one tool to completion, killed at the time-out or at the deadline of the request being
// served (then not started at all when that has passed). When it cannot be started the output is
// the cause; a tool cut short fails with "timed out".
CommandResult runCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         const CommandOptions& options = {});

bool isValidUtf8(const std::string& text);

} // namespace tarnwick::helper
