#pragma once
// Runs the real helper binary on a socket in a private temporary folder, with its state, log,
// users file, tools, interfaces, install prefix and user folders all inside that folder.

#include "helper/Json.h"
#include "tests/support/TempDir.h"

#include <QProcess>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarnwick::helper::test {

// An unprivileged account present on every Debian system.
inline constexpr uid_t kOtherUid = 65534;
inline constexpr gid_t kOtherGid = 65534;

// How long after an update the helper under test starts the app again (3 s when installed): the
// relaunch tests wait for the start itself, not for this.
inline constexpr std::chrono::milliseconds kRelaunchDelay{300};

// A client that stays running after its reply until release(), as an app that asked for an
// update goes on running while it quits.
class HeldClient {
public:
    HeldClient(pid_t pid, int releaseFd, std::string reply)
        : pid_(pid)
        , releaseFd_(releaseFd)
        , reply_(std::move(reply)) {}
    ~HeldClient() { release(); }
    HeldClient(const HeldClient&) = delete;
    HeldClient& operator=(const HeldClient&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& reply() const { return reply_; }
    // Lets the client end and waits until it has.
    void release();

private:
    pid_t pid_;
    int releaseFd_;
    std::string reply_;
};

class HelperHarness {
public:
    HelperHarness();
    ~HelperHarness();
    HelperHarness(const HelperHarness&) = delete;
    HelperHarness& operator=(const HelperHarness&) = delete;

    // Tests that act as another user need root to switch to it.
    static bool canSwitchUsers();

    std::string path(std::string_view relative) const;
    void writeFile(std::string_view relative, std::string_view contents, mode_t mode = 0644) const;
    std::string readFile(std::string_view relative) const;
    bool exists(std::string_view relative) const;
    void chownTree(std::string_view relative, uid_t uid, gid_t gid) const;
    // A fake tool: a shell script in the tools folder.
    void writeTool(std::string_view name, std::string_view script) const;
    // Every line fake tools appended to calls.log.
    std::vector<std::string> toolCalls() const;

    // Starts the helper and waits until it listens; false (with a test failure) otherwise.
    bool start(const std::vector<std::string>& extraEnvironment = {});
    void stop();
    // Ends the helper with SIGKILL, as a crash or a power cut would, and waits until it is gone.
    void kill();

    // A request from this process (root in CI), all bytes at once; the raw reply.
    std::string request(std::string_view bytes) const;
    JsonValue requestJson(std::string_view bytes) const;
    // A request from a separate client process running as `uid`, with `environment` as its
    // environment (what the helper sees as the caller's desktop session).
    // With `times` above 1 the client connects that many times in a row; the last reply.
    std::string requestAs(uid_t uid, gid_t gid, std::string_view bytes,
                          const std::vector<std::string>& environment = {}, int times = 1) const;
    JsonValue requestJsonAs(uid_t uid, gid_t gid, std::string_view bytes,
                            const std::vector<std::string>& environment = {}) const;
    // The same from a client that goes on running after the reply until it is released.
    std::unique_ptr<HeldClient> requestAsHeld(uid_t uid, gid_t gid, std::string_view bytes,
                                              const std::vector<std::string>& environment = {}) const;

    // A connected client socket to the helper, for tests that send by hand (-1 on failure).
    int connectRaw() const;
    // The same, connected by a child process running as `uid` (the helper sees that peer); the
    // socket is handed back to this process.
    int connectAs(uid_t uid, gid_t gid) const;
    // What the helper printed up to "Service started" (its banner and first log lines).
    const std::string& startupOutput() const { return startupOutput_; }

    std::string helperLog() const { return readFile("log/helper.log"); }

    std::string socketPath() const { return path("helper.sock"); }
    std::string userDataDir() const { return path("home/.local/share/tarnwick"); }
    std::string runtimeDir() const { return path("run"); }
    std::string prefix() const { return path("prefix"); }
    std::string callsLog() const { return path("calls.log"); }

private:
    // Starts the test client as `uid` with `arguments` after the socket and the request; its
    // output is read from *stdoutFd, and with `stdinFd` its input is a pipe written there.
    pid_t startClient(uid_t uid, gid_t gid, std::string_view bytes,
                      const std::vector<std::string>& environment, const std::string& extraArgument,
                      int* stdoutFd, int* stdinFd) const;
    // The client's output up to its end of output.
    static std::string readClientOutput(int fd, pid_t pid);

    tarnwick::test::TempDir temp_;
    std::string root_;
    QProcess process_;
    std::string startupOutput_;
};

// Reads from `fd` until end of stream or the time-out; the bytes read.
std::string readAll(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Waits (without sleeping blindly) until the file at `path` contains `needle`.
bool waitForFileContaining(const std::string& path, std::string_view needle,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace tarnwick::helper::test
