#pragma once
// Ends the process from a thread of its own when a quit has not ended by its deadline, whatever
// the thread running the quit is doing. Destroying the deadline disarms it.

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::app {

class QuitDeadline {
public:
    // `what` names the quit in the line on standard error; `forceExit` runs on the deadline's
    // thread with status 1.
    QuitDeadline(std::chrono::milliseconds limit, std::function<void(int status)> forceExit,
                 const char* what);
    ~QuitDeadline();
    QuitDeadline(const QuitDeadline&) = delete;
    QuitDeadline& operator=(const QuitDeadline&) = delete;

private:
    struct State;
    // Shared with the thread, which may still wake after this object is gone.
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::app
