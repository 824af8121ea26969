#pragma once
// One worker thread per service: blocking calls run there one at a time, in submission order.

#include "common/async/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QThread>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::async {

namespace detail {

// What a call's function gave: its value or its exception.
template <typename R> struct CallOutcome {
    std::optional<R> value;
    std::exception_ptr error;
    R take() {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <> struct CallOutcome<void> {
    std::exception_ptr error;
    void take() {
        if (error)
            std::rethrow_exception(error);
    }
};

// A call's function and arguments, run on the worker thread.
template <typename F, typename... Args> struct CallBody {
    using Result = std::invoke_result_t<F&, Args&...>;
    F fn;
    std::tuple<Args...> args;
    CallOutcome<Result> outcome;

    static void invoke(void* state) {
        auto* self = static_cast<CallBody*>(state);
        try {
            if constexpr (std::is_void_v<Result>)
                std::apply(self->fn, self->args);
            else
                self->outcome.value.emplace(std::apply(self->fn, self->args));
        } catch (...) {
            self->outcome.error = std::current_exception();
        }
    }
};

// One call on its way through the worker; it lives in the caller's `run` frame.
struct WorkerCall {
    void (*body)(void*) = nullptr;
    void* bodyState = nullptr;
    std::coroutine_handle<> caller;
    std::unique_ptr<QObject> origin; // on the caller's thread: the caller resumes through it
    bool dropped = false;            // the worker went before the call started
};

} // namespace detail

class SerialWorker {
public:
    explicit SerialWorker(const QString& name);
    // Stops the thread once the running call is done (QThread::isInterruptionRequested() tells a
    // long call to finish early). Calls queued and not yet started never run: each caller resumes
    // on its own thread, through its event loop and never inside this destructor, with
    // CancelledError, so no caller stays suspended for good.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    QThread* thread() { return &thread_; }

    // Runs `fn` on the worker after what was submitted before it, for work nobody waits for:
    // posted from within a call, it runs once that call's caller has its result. Never run, and
    // destroyed, when the worker stops first.
    void post(std::function<void()> fn);

    // Calls of every worker whose caller has not resumed yet. A caller resumes through its own
    // event loop, so a process that stops running its loop with calls still out leaves their
    // coroutine frames suspended for good; test programs drain until this is zero.
    static int callsAwaitingResume();

    // Runs `fn(args...)` on the worker thread and resumes the caller on the thread it awaited
    // from. An exception thrown by `fn` is rethrown to the caller, back on its own thread.
    //
    // `fn` must be trivially destructible (a function pointer, or a lambda that captures at
    // most pointers and plain values): GCC 12 destroys a capturing closure that is a temporary
    // of a co_await expression twice. Pass owned state (strings, byte arrays, shared
    // pointers) through `args`, which are copied into the coroutine.
    template <typename F, typename... Args>
    QCoro::Task<std::invoke_result_t<F&, Args&...>> run(F fn, Args... args) {
        static_assert(std::is_trivially_destructible_v<F>,
                      "pass owned state as arguments, not as lambda captures (see above)");
        using Body = detail::CallBody<F, Args...>;
        Body body{fn, std::tuple<Args...>(std::move(args)...), {}};
        detail::WorkerCall call;
        call.body = &Body::invoke;
        call.bodyState = &body;
        co_await Submission{this, &call};
        if (call.dropped)
            throw CancelledError();
        co_return body.outcome.take();
    }

private:
    // Trivially destructible, as a temporary of a co_await expression must be (see above).
    struct Submission {
        SerialWorker* worker;
        detail::WorkerCall* call;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> caller) { worker->submit(call, caller); }
        void await_resume() const noexcept {}
    };

    void submit(detail::WorkerCall* call, std::coroutine_handle<> caller);
    void start(detail::WorkerCall* call);
    static void resumeCaller(detail::WorkerCall* call);

    QThread thread_;
    QObject* inbox_; // on the worker thread: each call is a queued invocation on it
    std::mutex mutex_;
    std::vector<detail::WorkerCall*> queued_; // submitted, not started
    bool stopping_ = false;
};

} // namespace tarnwick::async
