// Entry of the privileged helper `com.tarnwick.helper`: runs as root under systemd and serves
// the tray app's requests on its Unix socket.
#include "common/helperproto/HelperProtocol.h"
#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/HelperServer.h"
#include "helper/HelperService.h"
#include "helper/PeerCheck.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

void onChildExit(int) {
    // Only interrupts accept(), so the loop collects ended cores promptly.
}

// The uids the helper would serve from a users file, one per line: the install script adds a
// user only when the helper does not already read that uid there, by the helper's own rules.
int listAllowedUids(const char* path) {
    const tarnwick::helper::AllowedUsers allowed = tarnwick::helper::loadAllowedUsers(path);
    if (!allowed.problem.empty()) {
        std::fprintf(stderr, "%s\n", allowed.problem.c_str());
        return EXIT_FAILURE;
    }
    for (const uid_t uid : allowed.uids)
        std::printf("%u\n", static_cast<unsigned>(uid));
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    using namespace tarnwick::helper;
    if (argc == 3 && std::string_view(argv[1]) == "--list-allowed-uids")
        return listAllowedUids(argv[2]);
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--list-allowed-uids <users file>]\n", argv[0]);
        return 2;
    }
    const std::string rule(36, '=');
    std::printf("%s\n  Tarnwick Helper v%s\n%s\n", rule.c_str(),
                std::string(tarnwick::helperproto::kHelperVersion).c_str(), rule.c_str());
    std::fflush(stdout);

    ::umask(022);
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction child {};
    child.sa_handler = onChildExit;
    sigemptyset(&child.sa_mask);
    child.sa_flags = SA_NOCLDSTOP; // no SA_RESTART: accept() returns with EINTR
    ::sigaction(SIGCHLD, &child, nullptr);

    HelperConfig config = HelperConfig::fromEnvironment();
    HelperLog log(config.logDir, stdout);
    log.info("Service starting");
    HelperService service(std::move(config), log);
    service.restoreInterruptedUpdates();
    HelperServer server(service);
    if (!server.listen())
        return EXIT_FAILURE;
    server.serveForever();
}
