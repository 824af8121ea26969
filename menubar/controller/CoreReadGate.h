#pragma once
// The reads the tray makes of the core by itself (the live figures, the proxy groups and their
// delays), held off while the core is stopped on purpose: a stop (the user's, the quit's, a
// restart's, the network's) closes the gate, gives the reads under way a moment to end against the
// core that still runs, and only then stops it, so none of them fails on a core that is going.
// Reads asked for while it is closed ask nothing. The next launch opens it. Main thread only.

#include "common/async/Cancellation.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace tarnwick::controller {

class CoreReadGate {
    struct State {
        bool open = true;
        int reading = 0;
    };

public:
    CoreReadGate() = default;

    // Held for as long as one read (with its follow-up reads) runs.
    class Pass {
    public:
        explicit Pass(std::shared_ptr<State> state)
            : state_(std::move(state)) {
            ++state_->reading;
        }
        Pass(Pass&& other) noexcept = default;
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (state_)
                --state_->reading;
        }

    private:
        std::shared_ptr<State> state_;
    };

    // None while the gate is closed: the read asks nothing.
    std::optional<Pass> enter() const;
    bool isOpen() const { return state_->open; }
    void open() { state_->open = true; }
    void close() { state_->open = false; }
    // Closes the gate and waits until the reads under way have ended, at most `limit` (or until
    // `lifetime` is cancelled).
    QCoro::Task<void> closeAndSettle(std::chrono::milliseconds limit, async::CancellationToken lifetime);

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace tarnwick::controller
