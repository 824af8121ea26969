/*
 * Starts the helper binary as a child process against a folder tree of its own and talks to it
 * over its Unix socket. The constructor lays out the tree, tests add users, tools and files, and
 * start() passes the paths to the helper through environment variables, so anything the helper
 * reads once at start must be written before that call. Requests then take one of two routes:
 * directly from this process, or from a forked child that takes on another uid first, because the
 * kernel records the peer's identity when it connects. Failures are reported as non-fatal test
 * failures and an empty or -1 result, so callers still have to check what they get.
 */
#include "tests/helper/HelperHarness.h"

#include <QProcessEnvironment>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::helper::test {

namespace fs = std::filesystem;

HelperHarness::HelperHarness()
    : root_(temp_.path().toStdString()) {
    // The other test user must be able to reach its folders and the socket below this one.
    ::chmod(root_.c_str(), 0755);
    for (const char* folder :
         {"state", "log", "tools", "sys/net", "prefix", "home/.local/share/tarnwick", "run"})
        fs::create_directories(path(folder));
    // Tools may run as another user, so calls.log has to be writable by everyone. The creation
    // mode is subject to the umask, which is why the mode is set by chmod afterwards.
    writeFile("calls.log", "", 0666);
    ::chmod(callsLog().c_str(), 0666);
    // An empty list names no extra user: a test that wants uid 65534 served has to write it here.
    writeFile("users", "");
}

// Runs before the members are destroyed, so the helper has ended while its temporary folder object
// still exists.
HelperHarness::~HelperHarness() {
    stop();
}

bool HelperHarness::canSwitchUsers() {
    return ::geteuid() == 0;
}

std::string HelperHarness::path(std::string_view relative) const {
    return root_ + "/" + std::string(relative);
}

// Replaces the whole file and creates missing parent folders. The mode is applied after closing
// and holds for an existing file too, which would otherwise keep its old one.
void HelperHarness::writeFile(std::string_view relative, std::string_view contents, mode_t mode) const {
    const std::string full = path(relative);
    fs::create_directories(fs::path(full).parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out << contents;
    out.close();
    ::chmod(full.c_str(), mode);
}

// A missing file reads as an empty string, so use exists() where the difference matters.
std::string HelperHarness::readFile(std::string_view relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat does not follow links, so a dangling symbolic link counts as existing.
bool HelperHarness::exists(std::string_view relative) const {
    struct stat st {};
    return ::lstat(path(relative).c_str(), &st) == 0;
}

// Changes links themselves and not their targets, so a link in the tree cannot carry the change
// outside it. A failed entry is reported and the walk goes on.
void HelperHarness::chownTree(std::string_view relative, uid_t uid, gid_t gid) const {
    const std::string top = path(relative);
    if (::lchown(top.c_str(), uid, gid) != 0)
        ADD_FAILURE() << "chown " << top;
    // symlink_status keeps a link to a folder from being taken for a folder; the iterator below
    // does not descend through such links either.
    if (!fs::is_directory(fs::symlink_status(top)))
        return;
    for (const auto& entry : fs::recursive_directory_iterator(top))
        if (::lchown(entry.path().c_str(), uid, gid) != 0)
            ADD_FAILURE() << "chown " << entry.path();
}

void HelperHarness::writeTool(std::string_view name, std::string_view script) const {
    writeFile("tools/" + std::string(name), script, 0755);
}

std::vector<std::string> HelperHarness::toolCalls() const {
    std::vector<std::string> calls;
    std::istringstream lines(readFile("calls.log"));
    std::string line;
    while (std::getline(lines, line))
        calls.push_back(line);
    return calls;
}

bool HelperHarness::start(const std::vector<std::string>& extraEnvironment) {
    // Starts out empty instead of copying this process's environment, so settings of the
    // developer's session do not reach the helper.
    QProcessEnvironment env;
    env.insert("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
    env.insert("TZ", "UTC");
    const std::pair<const char*, std::string> settings[] = {
        {"TARNWICK_HELPER_SOCKET", socketPath()},
        {"TARNWICK_HELPER_STATE_DIR", path("state")},
        {"TARNWICK_HELPER_LOG_DIR", path("log")},
        {"TARNWICK_HELPER_USERS_FILE", path("users")},
        {"TARNWICK_HELPER_TOOLS_DIR", path("tools")},
        {"TARNWICK_HELPER_SYSFS_NET_DIR", path("sys/net")},
        {"TARNWICK_HELPER_INSTALL_PREFIX", prefix()},
        {"TARNWICK_HELPER_USER_DATA_DIR", userDataDir()},
        {"TARNWICK_HELPER_USER_RUNTIME_DIR", runtimeDir()},
        {"TARNWICK_HELPER_RELAUNCH_DELAY_MS", std::to_string(kRelaunchDelay.count())},
    };
    for (const auto& [name, value] : settings)
        env.insert(name, QString::fromStdString(value));
    // Inserted after the defaults, so an entry with the same name replaces one. The split is at
    // the first '=': "A=b=c" sets A to "b=c".
    for (const std::string& entry : extraEnvironment) {
        const auto eq = entry.find('=');
        env.insert(QString::fromStdString(entry.substr(0, eq)), QString::fromStdString(entry.substr(eq + 1)));
    }
    process_.setProcessEnvironment(env);
    // Merging puts standard error into the same stream, so the wait below and its failure message
    // cover both.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(TARNWICK_HELPER_BINARY), {});
    if (!process_.waitForStarted(10000)) {
        ADD_FAILURE() << "helper did not start";
        return false;
    }
    QByteArray output;
    // One deadline for the whole wait: output that trickles in without the marker cannot extend it
    // beyond ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The search covers the collected output, since the marker may be split between two reads.
    while (!output.contains("Service started")) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The wait also fails when the process ends early, so a helper that exits at once is
        // reported with what it printed.
        if (left.count() <= 0 || !process_.waitForReadyRead(static_cast<int>(left.count()))) {
            ADD_FAILURE() << "helper did not start listening: " << output.toStdString();
            return false;
        }
        output += process_.readAll();
    }
    startupOutput_ = output.toStdString();
    return true;
}

// Asks with SIGTERM first and uses SIGKILL after five seconds. Calling it again, or after kill(),
// does nothing, which lets the destructor call it unconditionally.
void HelperHarness::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void HelperHarness::kill() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(5000);
}

int HelperHarness::connectRaw() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock = socketPath();
    std::memcpy(address.sun_path, sock.c_str(), sock.size() + 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "connect: " << std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A child switches to the uid, connects, and passes the connected descriptor back through a socket
// pair. The helper keeps seeing the child's uid on that connection, even after the child has
// exited and this process uses the socket.
int HelperHarness::connectAs(uid_t uid, gid_t gid) const {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ADD_FAILURE() << "socketpair";
        return -1;
    }
    // The address is prepared before the fork because building the string may allocate, and the
    // child must not touch a heap lock that another thread held at the fork.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock = socketPath();
    std::memcpy(address.sun_path, sock.c_str(), sock.size() + 1);
    // In the child, groups and gid change before the uid, since giving up root first would take
    // away the right to change them. Raw system calls avoid the C library wrappers, which try to
    // apply the change to the other threads as well.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only system calls here: the test process may have other threads.
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
            ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            ::_exit(90);
        // Created after the switch, so the connection is made entirely under the new identity.
        // Close-on-exec is not needed because this child never calls exec.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(91);
        // A descriptor travels as ancillary data, which on a stream socket needs at least one byte
        // of ordinary data to go with it.
        char byte = 0;
        iovec data{&byte, 1};
        // The buffer takes CMSG_SPACE, which includes padding, while cmsg_len below takes
        // CMSG_LEN, which does not. The alignment lets it be read as a cmsghdr.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        ::_exit(::sendmsg(pair[1], &message, 0) == 1 ? 0 : 92);
    }
    ::close(pair[1]);
    // This process has closed its copy of the sending end, so a child that exits without sending
    // makes recvmsg return 0 instead of blocking.
    int fd = -1;
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_CMSG_CLOEXEC keeps the received socket out of clients started later; an inherited copy
    // would hold the connection open after the test closes it.
    if (::recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC) == 1) {
        if (const cmsghdr* header = CMSG_FIRSTHDR(&message); header && header->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    }
    ::close(pair[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The status is the raw wait value, with the exit code in the high byte: 90 (user switch
    // failed) shows as 23040, 91 (no connection) as 23296.
    if (fd < 0)
        ADD_FAILURE() << "connect as uid " << uid << " failed with status " << status;
    return fd;
}

// The time-out covers the whole read, not each wait. When it passes, a failure is reported and the
// bytes received so far are returned.
std::string readAll(int fd, std::chrono::milliseconds timeout) {
    std::string bytes;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            ADD_FAILURE() << "no end of reply in time";
            break;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

// The sending side stays open while the reply is read, so the helper has to answer without seeing
// an end of stream.
std::string HelperHarness::request(std::string_view bytes) const {
    const int fd = connectRaw();
    if (fd < 0)
        return {};
    if (!bytes.empty())
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string reply = readAll(fd);
    ::close(fd);
    return reply;
}

// An unreadable reply gives a failure with its raw text and a default value, so the caller's own
// checks still run.
JsonValue HelperHarness::requestJson(std::string_view bytes) const {
    const std::string reply = request(bytes);
    try {
        return parseJson(reply);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reply is not JSON: " << reply;
        return {};
    }
}

pid_t HelperHarness::startClient(uid_t uid, gid_t gid, std::string_view bytes,
                                 const std::vector<std::string>& environment,
                                 const std::string& extraArgument, int* stdoutFd, int* stdinFd) const {
    int out[2];
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || (stdinFd && ::pipe2(in, O_CLOEXEC) != 0)) {
        ADD_FAILURE() << "pipe";
        return -1;
    }
    const std::string client = TARNWICK_HELPER_TEST_CLIENT;
    const std::string sock = socketPath();
    // The request travels as a program argument, so a NUL byte in it would end it there.
    const std::string body(bytes);
    std::vector<std::string> envStore = environment;
    // These pointers refer into envStore, which must stay unchanged until the exec. As above,
    // strings and arrays are built before the fork so that the child needs only system calls.
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string extra = extraArgument;
    char* argv[] = {const_cast<char*>(client.c_str()), const_cast<char*>(sock.c_str()),
                    const_cast<char*>(body.c_str()), extra.empty() ? nullptr : extra.data(), nullptr};

    // The dup2 copies lose close-on-exec and survive into the client, while the original pipe ends
    // close at exec. A client holding its own write end of the input pipe would never see it
    // close.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (stdinFd)
            ::dup2(in[0], STDIN_FILENO);
        // Without a change of identity the switch is skipped, so a client under the current uid
        // and gid does not need root.
        const bool switchUser = uid != ::geteuid() || gid != ::getegid();
        if (switchUser &&
            (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, gid, gid, gid) != 0 ||
             ::syscall(SYS_setresuid, uid, uid, uid) != 0))
            ::_exit(90);
        ::execve(client.c_str(), argv, envp.data());
        ::_exit(91);
    }
    ::close(out[1]);
    *stdoutFd = out[0];
    if (stdinFd) {
        ::close(in[0]);
        *stdinFd = in[1];
    }
    return pid;
}

std::string HelperHarness::requestAs(uid_t uid, gid_t gid, std::string_view bytes,
                                     const std::vector<std::string>& environment, int times) const {
    int out = -1;
    const pid_t pid =
        startClient(uid, gid, bytes, environment, times > 1 ? std::to_string(times) : "", &out, nullptr);
    if (pid < 0)
        return {};
    // Output is read to its end before waiting for the exit; the other way round, a client with a
    // full pipe and this process would wait for each other.
    const std::string reply = readClientOutput(out, pid);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "client as uid " << uid << " failed with status " << status;
    return reply;
}

std::unique_ptr<HeldClient> HelperHarness::requestAsHeld(uid_t uid, gid_t gid, std::string_view bytes,
                                                         const std::vector<std::string>& environment) const {
    int out = -1;
    int in = -1;
    const pid_t pid = startClient(uid, gid, bytes, environment, "hold", &out, &in);
    if (pid < 0)
        return std::make_unique<HeldClient>(-1, -1, "");
    // Returns at the end of the client's output, so a holding client has to close its output while
    // it goes on running.
    return std::make_unique<HeldClient>(pid, in, readClientOutput(out, pid));
}

// Closing the pipe gives the client end of input, its signal to finish, and waitpid then collects
// it. Setting the descriptor to -1 makes a second call, such as the destructor's, harmless; a
// client that failed to start has -1 from the beginning.
void HeldClient::release() {
    if (releaseFd_ < 0)
        return;
    ::close(releaseFd_);
    releaseFd_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::string HelperHarness::readClientOutput(int out, pid_t pid) {
    std::string reply;
    char buf[4096];
    for (;;) {
        pollfd pfd{out, POLLIN, 0};
        // Twenty seconds for each wait, not for the whole output. The kill on time-out keeps the
        // later waitpid from blocking on a stuck client.
        if (::poll(&pfd, 1, 20000) <= 0) {
            ADD_FAILURE() << "no reply in time";
            ::kill(pid, SIGKILL);
            break;
        }
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out);
    return reply;
}

JsonValue HelperHarness::requestJsonAs(uid_t uid, gid_t gid, std::string_view bytes,
                                       const std::vector<std::string>& environment) const {
    const std::string reply = requestAs(uid, gid, bytes, environment);
    try {
        return parseJson(reply);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "reply is not JSON: " << reply;
        return {};
    }
}

// Reads the file anew each round, so it may be created or replaced meanwhile; a missing file
// counts as empty. The check comes before the deadline test, so even a zero time-out looks once.
bool waitForFileContaining(const std::string& path, std::string_view needle,
                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        if (text.str().find(needle) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // re-check interval, not a timing guess
    }
}

} // namespace tarnwick::helper::test
