#pragma once
// The reads the tray makes of the core (the live figures, the statistics sampler, the proxy
// groups, the delay tests, the routing mode), ended when the core is stopped on purpose: a stop (the user's,
// the quit's, a restart's, the network's) closes the gate, which shuts the sockets of the reads
// under way and refuses new ones, so none of them holds the stop up or fails on a core that is
// going. The next launch opens it. Main thread only (the clients it halts run on their workers).

#include "common/coreapi/ExchangeHalt.h"

#include <memory>

namespace tarnwick::controller {

class CoreReadGate {
public:
    bool isOpen() const { return !halt_->isHalted(); }
    void open() { halt_->resume(); }
    void close() { halt_->halt(); }
    // For the settings of the clients that carry these reads.
    const std::shared_ptr<api::ExchangeHalt>& halt() const { return halt_; }

private:
    std::shared_ptr<api::ExchangeHalt> halt_ = std::make_shared<api::ExchangeHalt>();
};

} // namespace tarnwick::controller
