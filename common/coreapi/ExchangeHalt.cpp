/*
 * Lets one thread end the socket exchanges of others through a list of watched descriptors under
 * one mutex. A Watch adds its descriptor on construction and removes it on destruction; halt()
 * shuts down those listed and makes new Watches throw until resume().
 */
#include "common/coreapi/ExchangeHalt.h"

#include <algorithm>

#include <sys/socket.h>

namespace tarnwick::api {

ExchangeHalted::ExchangeHalted()
    : Error(ErrorCategory::Cancelled, "The request was ended: the core is being stopped") {}

void ExchangeHalt::halt() {
    const std::lock_guard lock(mutex_);
    halted_ = true;
    for (Watched& watched : watched_) {
        watched.halted = true;
        // Wakes a receive or send that waits for the core; the socket is closed by its owner.
        ::shutdown(watched.fd, SHUT_RDWR);
    }
}

void ExchangeHalt::resume() {
    const std::lock_guard lock(mutex_);
    // The marks on single exchanges stay: one that halt() shut down still reads as halted after
    // this.
    halted_ = false;
}

bool ExchangeHalt::isHalted() const {
    const std::lock_guard lock(mutex_);
    return halted_;
}

ExchangeHalt::Watch::Watch(ExchangeHalt* halt, int fd)
    : halt_(halt)
    , fd_(fd) {
    if (!halt_)
        return;
    // The test and the new entry share one lock, so a halt() either finds the descriptor listed or
    // makes this throw; none slips between.
    const std::lock_guard lock(halt_->mutex_);
    if (halt_->halted_)
        throw ExchangeHalted();
    halt_->watched_.push_back(Watched{fd_, false});
}

ExchangeHalt::Watch::~Watch() {
    if (!halt_)
        return;
    const std::lock_guard lock(halt_->mutex_);
    std::vector<Watched>& watched = halt_->watched_;
    watched.erase(
        std::remove_if(watched.begin(), watched.end(), [this](const Watched& w) { return w.fd == fd_; }),
        watched.end());
}

bool ExchangeHalt::Watch::halted() const {
    if (!halt_)
        return false;
    const std::lock_guard lock(halt_->mutex_);
    return std::any_of(halt_->watched_.cbegin(), halt_->watched_.cend(),
                       [this](const Watched& w) { return w.fd == fd_ && w.halted; });
}

} // namespace tarnwick::api
