#pragma once
// The helper's Unix socket server. Each accepted connection is checked at once (SO_PEERCRED and
// the users file) before anything is read: a refused peer gets its answer and is closed. Admitted
// connections are served on threads of their own, a few per user and a bounded number in all,
// each with its own deadline, so no client can hold up another. Refusals are logged at most once
// a minute per uid, with a count.

#include "helper/HelperService.h"
#include "helper/RefusalLog.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwick::helper {

class HelperServer {
public:
    explicit HelperServer(HelperService& service);

    // Creates the listening socket; logs and returns false on failure.
    bool listen();
    // The accept loop; does not return.
    [[noreturn]] void serveForever();
    // Serves one accepted connection on the calling thread, with the same checks (fuzzing).
    void handleClient(int fd);

private:
    using Clock = std::chrono::steady_clock;

    // Decides about a new connection without reading from it; starts its thread when admitted.
    void admit(int fd);
    // The peer of an admitted connection, counted as open; a refused one is answered and closed.
    std::optional<PeerCredentials> admitted(int fd);
    void serveConnection(int fd, PeerCredentials peer, Clock::time_point deadline);
    void release(uid_t uid);
    // Answers and closes a connection that is not served, without waiting for it.
    void refuse(int fd, std::string_view error);

    HelperService& service_;
    RefusalLog refusals_; // used by the accept loop only
    int serverSocket_ = -1;
    std::mutex mutex_;
    std::map<uid_t, int> openByUser_;
    int open_ = 0;
};

} // namespace tarnwick::helper
