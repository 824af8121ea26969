#pragma once
// A switch over the exchanges of the clients that share it: halted, it ends the exchanges under
// way at once (their sockets shut down, so a read that waits for the core returns now instead of
// when the core answers or goes) and refuses new ones; resumed, they run as before. Each exchange
// it ended or refused throws ExchangeHalted, which is no failure of the core and is not logged.
// Any thread.

#include "common/error/Error.h"

#include <mutex>
#include <vector>

namespace tarnwick::api {

// An exchange ended or refused on purpose (ErrorCategory::Cancelled); deliberately not a
// ClashAPIError, so nothing that reports the core's failures reports it.
class ExchangeHalted : public Error {
public:
    ExchangeHalted();
};

class ExchangeHalt {
public:
    ExchangeHalt() = default;
    ExchangeHalt(const ExchangeHalt&) = delete;
    ExchangeHalt& operator=(const ExchangeHalt&) = delete;

    void halt();
    void resume();
    bool isHalted() const;

    // Held by an exchange for as long as it uses `fd`, released before the socket is closed (a
    // halt never shuts down a number the system has given to another file). Throws
    // ExchangeHalted when halted already.
    class Watch {
    public:
        // No switch: watches nothing.
        Watch(ExchangeHalt* halt, int fd);
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        // Whether a halt ended this exchange.
        bool halted() const;

    private:
        ExchangeHalt* halt_;
        int fd_;
    };

private:
    struct Watched {
        int fd;
        bool halted;
    };

    mutable std::mutex mutex_;
    bool halted_ = false;
    std::vector<Watched> watched_;
};

} // namespace tarnwick::api
