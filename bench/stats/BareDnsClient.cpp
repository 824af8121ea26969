// The floor of a location look-up through the core: plain system calls, no Qt, no project code.
// Each "/dns/query" exchange makes the calls the app's look-up makes, one after the other: one
// send and receives until the reply's Content-Length is in, over one connection kept open
// (a socket, its two time-outs and connect once; a new one when the core closes it). With
// --fresh, each look-up has a connection of its own (a socket, its two time-outs, connect, one
// send, receives until the core closes, close), as the app's look-ups were made before. Prints
// the process CPU (user and system) a look-up took, in microseconds.
//
//     bench_bare_dns [--fresh] SOCKET COUNT [SECRET]

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int connectedSocket(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One exchange on a connection of its own; false when the core could not be reached or sent
// nothing.
bool lookUpFresh(const sockaddr_un& address, const std::string& request, char* buffer, std::size_t size) {
    const int fd = connectedSocket(address);
    if (fd < 0)
        return false;
    bool ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    std::size_t received = 0;
    for (ssize_t got = 0; ok && (got = ::recv(fd, buffer, size, 0)) != 0;) {
        if (got < 0)
            ok = false;
        else
            received += std::size_t(got);
    }
    ::close(fd);
    return ok && received > 0;
}

// Whether `reply` holds its whole body by its Content-Length (the core's look-up answers have
// one); false also for a reply without one, which then ends with the connection.
bool replyComplete(std::string_view reply, bool& closes) {
    const std::size_t headEnd = reply.find("\r\n\r\n");
    if (headEnd == std::string_view::npos)
        return false;
    const std::string_view head = reply.substr(0, headEnd);
    closes = head.find("Connection: close") != std::string_view::npos;
    const std::size_t at = head.find("Content-Length: ");
    if (at == std::string_view::npos)
        return false;
    const std::size_t length = std::strtoul(head.data() + at + 16, nullptr, 10);
    return reply.size() >= headEnd + 4 + length;
}

// One exchange on the kept connection `fd` (-1: none yet, or the core closed it), as the app
// makes it.
bool lookUpKept(int& fd, const sockaddr_un& address, const std::string& request, char* buffer,
                std::size_t size) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = fd >= 0;
        if (!reused && (fd = connectedSocket(address)) < 0)
            return false;
        std::size_t received = 0;
        bool complete = false;
        bool closes = false;
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            for (ssize_t got = 0; !complete && received < size &&
                                  (got = ::recv(fd, buffer + received, size - received, 0)) > 0;) {
                received += std::size_t(got);
                complete = replyComplete(std::string_view(buffer, received), closes);
            }
        }
        if (!complete || closes) {
            ::close(fd);
            fd = -1;
        }
        if (received > 0)
            return true;
        if (!reused)
            return false;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const bool fresh = argc > 1 && std::strcmp(argv[1], "--fresh") == 0;
    if (fresh) {
        --argc;
        ++argv;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s [--fresh] SOCKET COUNT [SECRET]\n", argv[0]);
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path) {
        std::fprintf(stderr, "%s: socket path too long\n", argv[1]);
        return 2;
    }
    std::strcpy(address.sun_path, argv[1]);
    const long count = std::strtol(argv[2], nullptr, 10);
    if (count <= 0) {
        std::fprintf(stderr, "%s: not a count\n", argv[2]);
        return 2;
    }
    const std::string authorization =
        argc == 4 ? "Authorization: Bearer " + std::string(argv[3]) + "\r\n" : std::string();
    const std::string connection = fresh ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    static char buffer[64 * 1024];
    int kept = -1;
    const double before = cpuSeconds();
    for (long i = 0; i < count; ++i) {
        const std::string request = "GET /dns/query?name=bare" + std::to_string(i) +
                                    ".example.net&type=A HTTP/1.1\r\nHost: localhost\r\n" + authorization +
                                    connection + "\r\n";
        const bool ok = fresh ? lookUpFresh(address, request, buffer, sizeof buffer)
                              : lookUpKept(kept, address, request, buffer, sizeof buffer);
        if (!ok) {
            std::fprintf(stderr, "look-up %ld failed\n", i);
            return 1;
        }
    }
    std::printf("%.2f\n", (cpuSeconds() - before) / double(count) * 1e6);
    if (kept >= 0)
        ::close(kept);
    return 0;
}
