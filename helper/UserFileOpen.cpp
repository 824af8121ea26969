/*
 * Opens a file with the rights of a given user, without the helper's own process changing
 * identity. openAsUser forks a child that takes on the user's ids, creates the listed folders,
 * opens the path and sends an Outcome, plus the descriptor on success, back over a socket pair.
 * The parent waits no longer than the request's deadline for that answer, then reaps the child.
 * Only regular files are handed over; foldersLeadingTo builds a folder list in the order the child
 * needs.
 */
#include "helper/UserFileOpen.h"

#include "common/deadline/Deadline.h"
#include "helper/FileUtil.h"
#include "helper/RequestDeadline.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::helper {

namespace {

struct Outcome {
    int error;
    int notRegular;
};

// In the child: only system calls from here on, the helper has other threads.
[[noreturn]] void reply(int socketFd, Outcome outcome, int fd) {
    iovec data{&outcome, sizeof outcome};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    // SCM_RIGHTS gives the parent its own descriptor for the same open file, so it outlives the
    // child's exit. A failure carries no control data.
    if (fd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    (void)::sendmsg(socketFd, &message, MSG_NOSIGNAL);
    ::_exit(0);
}

[[noreturn]] void openInChild(int socketFd, const char* path, int flags, mode_t mode, const RunAs& user,
                              const std::vector<const char*>& folders) {
    // Groups and gid go before the uid, because after leaving uid 0 the process may no longer
    // change them. The raw calls act on this thread alone, the only one a forked child has.
    if (::geteuid() == 0 && (::syscall(SYS_setgroups, user.groups.size(), user.groups.data()) != 0 ||
                             ::syscall(SYS_setresgid, user.gid, user.gid, user.gid) != 0 ||
                             ::syscall(SYS_setresuid, user.uid, user.uid, user.uid) != 0))
        reply(socketFd, {errno, 0}, -1);
    // Results are ignored: an existing folder is the usual case, and a folder that is really
    // missing makes the open below fail.
    for (const char* folder : folders)
        ::mkdir(folder, 0755);
    // O_NONBLOCK keeps a FIFO from holding up the open until its other end appears. The type is
    // then checked on the descriptor, so a path swapped afterwards changes nothing.
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) // ENXIO: a FIFO without a reader, or a socket
        reply(socketFd, {errno, errno == ENXIO}, -1);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        reply(socketFd, {errno, 0}, -1);
    if (!S_ISREG(st.st_mode))
        reply(socketFd, {0, 1}, -1);
    reply(socketFd, {0, 0}, fd);
}

} // namespace

std::vector<std::string> foldersLeadingTo(const std::string& path) {
    std::vector<std::string> folders;
    const std::string folder = parentPath(path);
    // For a file in /home/ann/docs this yields /home and /home/ann, and the folder itself is added
    // last. Parents come first, as mkdir needs; starting at 1 skips the root.
    for (std::size_t pos = folder.find('/', 1); pos != std::string::npos; pos = folder.find('/', pos + 1))
        folders.push_back(folder.substr(0, pos));
    if (folder != "/" && folder != ".")
        folders.push_back(folder);
    return folders;
}

UserFileOpen openAsUser(const std::string& path, int flags, mode_t mode, const RunAs& user,
                        const std::vector<std::string>& folders) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = RequestDeadline::current().value_or(Clock::now() + std::chrono::seconds(5));
    // Built before the fork, since allocating in the child could wait on a lock another thread
    // held. The pointers stay valid as long as `folders` does.
    std::vector<const char*> folderNames;
    for (const std::string& folder : folders)
        folderNames.push_back(folder.c_str());

    UserFileOpen result;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        result.error = errno;
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = errno;
        ::close(pair[0]);
        ::close(pair[1]);
        return result;
    }
    if (pid == 0) {
        ::close(pair[0]);
        openInChild(pair[1], path.c_str(), flags, mode, user, folderNames);
    }
    ::close(pair[1]);

    bool answered = false;
    for (;;) {
        const int left = pollTimeoutUntil(deadline);
        pollfd pfd{pair[0], POLLIN, 0};
        const int ready = left > 0 ? ::poll(&pfd, 1, left) : 0;
        if ((ready < 0 && errno == EINTR) || (ready == 0 && left > 0))
            continue; // the clock, not the poll, says when the time is up
        answered = ready > 0;
        break;
    }
    // With the parent's copy of pair[1] closed, a child that dies without answering shows up as
    // end of file: poll returns, recvmsg reads 0 bytes and EIO stands.
    Outcome outcome{EIO, 0};
    if (answered) {
        iovec data{&outcome, sizeof outcome};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = 0;
        while ((n = ::recvmsg(pair[0], &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof outcome)) {
            const cmsghdr* header = CMSG_FIRSTHDR(&message);
            if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
                std::memcpy(&result.fd, CMSG_DATA(header), sizeof result.fd);
        } else {
            outcome = {EIO, 0};
        }
    } else {
        // Stuck in the open (a hung mount, say): it is stopped, the request goes on without it.
        ::kill(pid, SIGKILL);
        result.timedOut = true;
    }
    ::close(pair[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.timedOut)
        return result;
    result.error = outcome.error;
    result.notRegular = outcome.notRegular != 0;
    if (result.fd >= 0) {
        // O_NONBLOCK was meant for the open alone and travels with the open file, so it is cleared
        // before the caller reads or writes.
        const int fileFlags = ::fcntl(result.fd, F_GETFL);
        if (fileFlags >= 0)
            ::fcntl(result.fd, F_SETFL, fileFlags & ~O_NONBLOCK);
    } else if (result.error == 0 && !result.notRegular) {
        // Success was reported but no descriptor arrived; without this the caller would see
        // neither a file nor an error.
        result.error = EIO;
    }
    return result;
}

} // namespace tarnwick::helper
