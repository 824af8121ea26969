#pragma once
// Large replies are decoded through buffers of tens of megabytes that live for a moment; glibc
// keeps such freed memory in its arenas for later use, so the resident size stays at the peak
// unless it is asked to give the memory back.

#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::api {

// A reply body of this size or more counts as a large transient.
inline constexpr qsizetype kLargeTransientBytes = 1024 * 1024;

// Returns the allocator's free memory to the system (all threads' arenas), after letting go of
// the large-document parsers idle for kParserIdleBeforeDrop. A few milliseconds after a large
// transient; call it off the main thread.
void returnFreeMemory();

// The same, done once on a thread of its own `delay` after a call: for a transient the caller
// frees later on another thread (decoded records a worker hands back, turned into smaller ones
// and dropped there, within milliseconds of the hand-over). Calls while a return is pending join
// it: a reply read every second still gets its memory back every `delay`.
void returnFreeMemorySoon(std::chrono::milliseconds delay = std::chrono::milliseconds(500));

// Drops the threads' large reply buffers idle for kReturnFreeMemoryPause (dropIdleReplyBuffers)
// `delay` from now, on a thread of its own, and returns free memory only when one went; a buffer
// not yet idle long enough is looked at again when it will be. A request while a check is pending
// joins it.
void checkIdleReplyBuffersSoon(std::chrono::milliseconds delay);

// The pause after a large transient before free memory goes back: lists polled every second
// reuse their buffers and parsers, so what is left to return is what piled up meanwhile (the
// start's lists and look-ups, a profile's groups), handed back once per pause instead of after
// every reply, which paid for the same pages again at the next poll.
inline constexpr std::chrono::seconds kReturnFreeMemoryPause{30};

// A large-document parser no read has taken for this long is let go at the next return: one
// read every second stays.
inline constexpr std::chrono::seconds kParserIdleBeforeDrop{10};

// The time a core's start takes to finish its one-off reads after the core answers: the first
// group load, the proxy list, the servers' locations.
inline constexpr std::chrono::seconds kStartWorkSettles{30};

// What returnFreeMemorySoon runs on: one thread that runs `action` once per pending request.
class DelayedAction {
public:
    explicit DelayedAction(std::function<void()> action);
    ~DelayedAction();
    DelayedAction(const DelayedAction&) = delete;
    DelayedAction& operator=(const DelayedAction&) = delete;

    // Runs the action `delay` from now, unless a run is pending already: it keeps its time.
    void request(std::chrono::milliseconds delay);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tarnwick::api
