// Entry of the privileged helper `com.tarnwick.helper`: runs as root under systemd and serves
// the tray app's requests on its Unix socket.
#include "common/helperproto/HelperProtocol.h"
#include "helper/HelperConfig.h"
#include "helper/HelperLog.h"
#include "helper/HelperServer.h"
#include "helper/HelperService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

void onChildExit(int) {
    // Only interrupts accept(), so the loop collects ended cores promptly.
}

} // namespace

int main() {
    using namespace tarnwick::helper;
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
    HelperServer server(service);
    if (!server.listen())
        return EXIT_FAILURE;
    server.serveForever();
}
