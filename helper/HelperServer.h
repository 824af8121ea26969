#pragma once
// The helper's Unix socket server: one connection at a time, each checked with SO_PEERCRED,
// one bounded request read, one reply written, then closed.

#include "helper/HelperService.h"

#include <string>

namespace tarnwick::helper {

class HelperServer {
public:
    explicit HelperServer(HelperService& service);

    // Creates the listening socket; logs and returns false on failure.
    bool listen();
    // The accept loop; does not return.
    [[noreturn]] void serveForever();
    // Serves one accepted connection completely and closes it.
    void handleClient(int fd);

private:
    void reply(int fd, const JsonValue& value);

    HelperService& service_;
    int serverSocket_ = -1;
};

} // namespace tarnwick::helper
