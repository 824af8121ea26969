// A helper client for tests that run as another user: sends argv[2] to the socket argv[1] and
// prints the reply. Its environment is what the helper reads as the caller's session. With a count
// argv[3] it makes that many connections one after the other and prints the last reply. With
// "hold" there it ends its output after the reply but goes on running until its input ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// One connection: the request sent, the whole reply read; false when it cannot connect.
bool exchange(const char* socketPath, const std::string& request, std::string& reply) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return false;
    }
    // A refused peer may be answered and closed before its request is written; the answer is
    // still there to read.
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    reply.clear();
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return 2;
    const bool hold = argc == 4 && std::strcmp(argv[3], "hold") == 0;
    const long count = argc == 4 && !hold ? std::strtol(argv[3], nullptr, 10) : 1;
    std::string reply;
    for (long i = 0; i < count; ++i)
        if (!exchange(argv[1], argv[2], reply))
            return 3;
    std::fwrite(reply.data(), 1, reply.size(), stdout);
    if (hold) {
        std::fclose(stdout);
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
    }
    return 0;
}
