// The floor of a location look-up through the core: plain system calls, no Qt, no project code.
// Each "/dns/query" exchange makes the calls the app's look-up makes (a socket, its two time-outs,
// connect, one send, receives until the core closes, close) on a fresh connection, one after
// the other, and prints the process CPU (user and system) a look-up took, in microseconds.
//
//     bench_bare_dns SOCKET COUNT [SECRET]

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One exchange; false when the core could not be reached or sent nothing.
bool lookUp(const sockaddr_un& address, const std::string& request, char* buffer, std::size_t size) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SOCKET COUNT [SECRET]\n", argv[0]);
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
    static char buffer[64 * 1024];
    const double before = cpuSeconds();
    for (long i = 0; i < count; ++i) {
        const std::string request = "GET /dns/query?name=bare" + std::to_string(i) +
                                    ".example.net&type=A HTTP/1.1\r\nHost: localhost\r\n" + authorization +
                                    "Connection: close\r\n\r\n";
        if (!lookUp(address, request, buffer, sizeof buffer)) {
            std::fprintf(stderr, "look-up %ld failed\n", i);
            return 1;
        }
    }
    std::printf("%.2f\n", (cpuSeconds() - before) / double(count) * 1e6);
    return 0;
}
