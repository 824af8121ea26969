/*
 * Starts programs with fork and exec, and can run one to its end while collecting its output.
 * spawnProcess prepares strings and descriptors, forks, and lets the child set up its session,
 * output, user and directory before exec. A close-on-exec pipe tells the parent how that went: a
 * ChildFailure record names the failed step, while end of file without one is taken as a
 * successful start. runCommand builds on this with an output pipe, a deadline and a pidfd, and
 * reaps the child itself; other callers must reap the pid they are given.
 */
#include "helper/ProcessRunner.h"

#include "common/deadline/Deadline.h"
#include "helper/FileUtil.h"
#include "helper/HelperError.h"
#include "helper/RequestDeadline.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace {

enum class Step : int { Session, Output, Groups, Gid, Uid, Capabilities, Ambient, WorkDirectory, Exec, Fork };

const char* stepText(Step step) {
    switch (step) {
    case Step::Session:
        return " while creating a session";
    case Step::Output:
        return " while setting up output";
    case Step::Groups:
        return " while setting groups";
    case Step::Gid:
        return " while switching group";
    case Step::Uid:
        return " while switching user";
    case Step::Capabilities:
        return " while setting capabilities";
    case Step::Ambient:
        return " while raising ambient capabilities";
    case Step::WorkDirectory:
        return " while entering the work directory";
    case Step::Fork:
        return " while forking";
    case Step::Exec:
        // A failed exec adds no step text, so the message is the errno text alone.
        break;
    }
    return "";
}

// Crosses the pipe as raw bytes; both ends are the same program image, so the layout agrees.
struct ChildFailure {
    int step;
    int error;
};

// Everything the child needs, built before fork: after fork only async-signal-safe calls.
struct Prepared {
    std::vector<std::string> argvStore;
    std::vector<char*> argv;
    std::vector<std::string> envStore;
    std::vector<char*> envp;
};

// The pointers refer into the strings of the store, which must not be resized or edited
// afterwards: a short string keeps its characters inside the object, so even moving it would leave
// a dangling pointer. The closing null is what exec needs to find the end.
std::vector<char*> pointersTo(std::vector<std::string>& store) {
    std::vector<char*> pointers;
    for (std::string& s : store)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Uses _exit, since exit would run the parent's exit handlers and flush its copied stdio buffers a
// second time.
[[noreturn]] void failChild(int pipeFd, Step step, int error) {
    const ChildFailure failure{static_cast<int>(step), error};
    ssize_t ignored = ::write(pipeFd, &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
}

void markDescriptorsCloseOnExec() {
    // Marks descriptors instead of closing them: the failure pipe and a given executableFd are
    // still needed up to exec. Descriptors 0 to 2 are left alone, as the program needs them.
    if (::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) == 0)
        return;
    for (int fd = 3; fd < 4096; ++fd)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool setCapabilities(const std::vector<int>& caps) {
    // Version 3 spreads 64 capability bits over two 32-bit words, so each number must be from 0 to
    // 63. Capability 38 goes to word 38 / 32 = 1, bit 38 % 32 = 6. The inheritable set is filled
    // as well because a capability can be raised to ambient only if it is both permitted and
    // inheritable.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    for (const int cap : caps) {
        const auto bit = 1u << (cap % 32);
        data[cap / 32].effective |= bit;
        data[cap / 32].permitted |= bit;
        data[cap / 32].inheritable |= bit;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

// The helper ignores SIGPIPE and its threads block signals; a program keeps both across exec,
// so one started from such a thread could not be ended by SIGTERM. Dispositions go first, so no
// handler of the helper's runs in the child once the mask is empty.
void resetSignals() {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &standard, nullptr); // those the C library keeps for itself refuse
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the child; never returns.
[[noreturn]] void execChild(const SpawnRequest& request, Prepared& prepared, int devNull, int pipeFd) {
    markDescriptorsCloseOnExec();
    // setsid fails for a process group leader, which a freshly forked process is not; this also
    // holds for the grandchild of a detached start.
    if (request.newSession && ::setsid() < 0)
        failChild(pipeFd, Step::Session, errno);
    const int out = request.outputFd >= 0 ? request.outputFd : devNull;
    // Copies made by dup2 do not carry the close-on-exec flag, so the standard descriptors survive
    // exec while the originals close. Standard output and error share one target, in the order
    // written.
    if (::dup2(devNull, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        failChild(pipeFd, Step::Output, errno);
    if (request.runAs) {
        const RunAs& user = *request.runAs;
        const bool keepCaps = !request.ambientCapabilities.empty();
        // Without this flag, changing every uid from root to another user would clear the
        // permitted set, and the capset below would have nothing to draw on.
        if (keepCaps && ::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0)
            failChild(pipeFd, Step::Capabilities, errno);
        // Raw system calls: this process has one thread, so no libc-wide broadcast is wanted.
        if (::syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0)
            failChild(pipeFd, Step::Groups, errno);
        // Groups and gid change before the uid, because giving up root also gives up the right to
        // change them. Real, effective and saved ids are all set, so the program cannot switch
        // back through a saved id.
        if (::syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0)
            failChild(pipeFd, Step::Gid, errno);
        if (::syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0)
            failChild(pipeFd, Step::Uid, errno);
        // The uid change still clears the effective set, so the wanted capabilities are set again
        // here. Raising them to ambient must follow, and is what carries them through the exec of
        // an ordinary program by a user other than root.
        if (keepCaps) {
            if (!setCapabilities(request.ambientCapabilities))
                failChild(pipeFd, Step::Capabilities, errno);
            for (const int cap : request.ambientCapabilities)
                if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
                    failChild(pipeFd, Step::Ambient, errno);
        }
    }
    // Entered after the user switch, so access to the directory is checked with that user's
    // rights. Without a work directory the program starts in "/" and does not inherit the
    // helper's.
    const char* workDir = request.workDirectory.empty() ? "/" : request.workDirectory.c_str();
    if (::chdir(workDir) != 0)
        failChild(pipeFd, Step::WorkDirectory, errno);
    // A descriptor takes precedence over the path, so the file already opened is run even if the
    // path now names another. Either call returns only on failure.
    if (request.executableFd >= 0)
        ::fexecve(request.executableFd, prepared.argv.data(), prepared.envp.data());
    else
        ::execve(request.executable.c_str(), prepared.argv.data(), prepared.envp.data());
    failChild(pipeFd, Step::Exec, errno);
}

} // namespace

pid_t spawnProcess(const SpawnRequest& request) {
    Prepared prepared;
    // The executable's path serves as argv[0], also when the program is started through a
    // descriptor.
    prepared.argvStore.push_back(request.executable);
    prepared.argvStore.insert(prepared.argvStore.end(), request.arguments.begin(), request.arguments.end());
    prepared.argv = pointersTo(prepared.argvStore);
    prepared.envStore = request.environment;
    prepared.envp = pointersTo(prepared.envStore);

    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0)
        throw ProcessError(errnoText(errno));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(devNull);
        throw ProcessError(errnoText(error));
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(devNull);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw ProcessError(errnoText(error) + stepText(Step::Fork));
    }
    if (pid == 0) {
        resetSignals();
        ::close(pipeFds[0]);
        // A detached start forks twice: the first child leads a new session and exits at once, so
        // the program is adopted by another process and leaves the helper no zombie to reap. The
        // grandchild keeps the failure pipe, so its errors still reach the parent.
        if (request.detach) {
            if (::setsid() < 0)
                failChild(pipeFds[1], Step::Session, errno);
            const pid_t grandchild = ::fork();
            if (grandchild < 0)
                failChild(pipeFds[1], Step::Fork, errno);
            if (grandchild > 0)
                ::_exit(0);
        }
        execChild(request, prepared, devNull, pipeFds[1]);
    }

    ::close(devNull);
    ::close(pipeFds[1]);
    // Steps before exec may touch user-named places (the work directory on a hung mount): the
    // wait ends at the request's deadline, and the child with it.
    if (const auto deadline = RequestDeadline::current()) {
        for (;;) {
            const int left = pollTimeoutUntil(*deadline);
            pollfd pfd{pipeFds[0], POLLIN, 0};
            // With no time left, poll is skipped and ready is 0, which leads to the timeout
            // branch. A hang-up also counts as ready, so a successful exec ends the wait without
            // any data.
            const int ready = left > 0 ? ::poll(&pfd, 1, left) : 0;
            if ((ready < 0 && errno == EINTR) || (ready == 0 && left > 0))
                continue; // the clock, not the poll, says when the time is up
            if (ready == 0) {
                ::close(pipeFds[0]);
                ::kill(pid, SIGKILL);
                int status = 0;
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                throw ProcessError("timed out before the program started");
            }
            break;
        }
    }
    ChildFailure failure{};
    std::size_t got = 0;
    // End of file can arrive only because the parent has closed its own writing end. Partial reads
    // are joined up; got stays 0 when exec closed the pipe, and reaches the full size when a step
    // failed.
    while (got < sizeof failure) {
        const ssize_t n = ::read(pipeFds[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(pipeFds[0]);
    if (request.detach) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (got == sizeof failure) {
        // The child is already on its way out through _exit, so this wait is short; it means a
        // caller that gets the exception has nothing to reap. The detached case was reaped just
        // above.
        if (!request.detach) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        throw ProcessError(errnoText(failure.error) + stepText(static_cast<Step>(failure.step)));
    }
    // The grandchild's pid is not known here, so a detached start returns 0; any other pid is the
    // caller's to wait for.
    return request.detach ? 0 : pid;
}

bool isValidUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes C0 and C1 could only begin overlong forms, and those above F4 only values
            // past U+10FFFF, so they fall to the final branch.
            length = 2;
            code = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            code = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and this also keeps the loop below
        // within bounds.
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: for E2 82 AC the code goes from 2 to 130 to 8364,
            // which is U+20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // The lead byte alone does not rule out everything: E0 80 80 is an overlong zero, and ED
        // A0 80 gives the surrogate D800.
        if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

CommandResult runCommand(const std::string& executable, const std::vector<std::string>& arguments,
                         const CommandOptions& options) {
    // Tools share what is left of the request's time.
    using Clock = std::chrono::steady_clock;
    // The earlier limit wins: a timeout of 30 seconds with 5 left for the request gives the tool
    // 5.
    auto deadline = Clock::now() + options.timeout;
    if (const auto requestDeadline = RequestDeadline::current())
        deadline = std::min(deadline, *requestDeadline);
    if (Clock::now() >= deadline)
        return {false, "timed out"};

    int outPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return {false, errnoText(errno)};

    SpawnRequest request;
    request.executable = executable;
    request.arguments = arguments;
    request.environment = options.environment;
    // An empty environment selects this fixed one, not the helper's own; LC_ALL=C keeps tool
    // messages untranslated.
    if (request.environment.empty())
        request.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
    request.runAs = options.runAs;
    request.outputFd = outPipe[1];

    pid_t pid = 0;
    try {
        pid = spawnProcess(request);
    } catch (const ProcessError& e) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return {false, e.description()};
    }
    ::close(outPipe[1]);

    // Waits for the tool's exit as well as for end of output, so a left-behind grandchild that
    // holds the pipe cannot stall the helper, and a tool that closed its output is still timed.
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::string output;
    // Bytes past the limit are read but dropped, so a talkative tool does not block on a full
    // pipe. With a limit of 5000, two reads of 4096 keep 4096 and then 904.
    auto keep = [&](const char* data, ssize_t n) {
        if (output.size() < options.maxOutputBytes)
            output.append(data, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                      options.maxOutputBytes - output.size()));
    };
    bool endOfOutput = false;
    bool exited = pidFd < 0; // without a pidfd, end of output stands for the exit
    bool timedOut = false;
    char buf[4096];
    while (!(endOfOutput && exited)) {
        const int left = pollTimeoutUntil(deadline);
        if (left == 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2];
        nfds_t count = 0;
        // The slots shift: once output has ended, the pidfd moves to slot 0. An index of -1 marks
        // a descriptor not polled this time.
        int outIndex = -1, pidIndex = -1;
        if (!endOfOutput) {
            outIndex = static_cast<int>(count);
            fds[count++] = {outPipe[0], POLLIN, 0};
        }
        if (!exited) {
            pidIndex = static_cast<int>(count);
            fds[count++] = {pidFd, POLLIN, 0};
        }
        const int ready = ::poll(fds, count, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue; // the clock, not the poll, says when the time is up
        // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the read
        // then returns 0 and ends the output.
        if (outIndex >= 0 && fds[outIndex].revents) {
            const ssize_t n = ::read(outPipe[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                endOfOutput = true;
            else
                keep(buf, n);
        }
        if (pidIndex >= 0 && fds[pidIndex].revents) {
            exited = true;
            if (!endOfOutput) { // take what the tool wrote before it ended, then stop listening
                ::fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
                ssize_t n = 0;
                // Without O_NONBLOCK this would hang on a pipe that a grandchild holds open; now
                // an empty pipe makes read fail and ends the loop.
                while ((n = ::read(outPipe[0], buf, sizeof buf)) > 0)
                    keep(buf, n);
                endOfOutput = true;
            }
        }
    }
    ::close(outPipe[0]);
    if (pidFd >= 0)
        ::close(pidFd);
    // The kill comes before waitpid, which would otherwise wait for as long as the tool kept
    // running.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut)
        return {false, "timed out"};
    // Output that is not UTF-8 is dropped whole; success still follows the exit status.
    if (!isValidUtf8(output))
        output.clear();
    // A tool ended by a signal has no exit status, so it counts as failed.
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, output};
}

} // namespace tarnwick::helper
