#pragma once
// One worker thread per service: blocking calls run there one at a time, in submission order.

#include <QCoro/QCoroTask>
#include <QCoro/QCoroThread>
#include <QString>
#include <QThread>

#include <exception>
#include <optional>
#include <type_traits>

namespace tarnwick::async {

class SerialWorker {
public:
    explicit SerialWorker(const QString& name);
    // Stops the thread; calls queued and not yet started are dropped.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    QThread* thread() { return &thread_; }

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
        using R = std::invoke_result_t<F&, Args&...>;
        QThread* origin = QThread::currentThread();
        co_await QCoro::moveToThread(&thread_);
        std::exception_ptr error;
        if constexpr (std::is_void_v<R>) {
            try {
                fn(args...);
            } catch (...) {
                error = std::current_exception();
            }
            co_await QCoro::moveToThread(origin);
            if (error)
                std::rethrow_exception(error);
        } else {
            std::optional<R> value;
            try {
                value.emplace(fn(args...));
            } catch (...) {
                error = std::current_exception();
            }
            co_await QCoro::moveToThread(origin);
            if (error)
                std::rethrow_exception(error);
            co_return std::move(*value);
        }
    }

private:
    QThread thread_;
};

} // namespace tarnwick::async
