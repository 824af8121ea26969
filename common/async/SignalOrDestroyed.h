#pragma once
// Waiting in a coroutine for an object's signal, or for the object's end. QCoro's wait on a
// signal never resumes when the object is deleted first, which leaves the task suspended for
// good; this wait also ends then.

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace tarnwick::async {

// `co_await SignalOrDestroyed(object, &Object::signal)`: true once the signal came (resumed
// through a queued call, as QCoro does), false when the object was destroyed first (resumed at
// once, inside its destruction: touch nothing of it and end the task). `alreadyDone` answers
// true at once, for a signal that has already been sent.
template <typename Object, typename Signal> class SignalOrDestroyed {
public:
    SignalOrDestroyed(Object* object, Signal signal, bool alreadyDone = false)
        : object_(object)
        , signal_(signal)
        , signalled_(object && alreadyDone) {}
    ~SignalOrDestroyed() {
        if (waiting_)
            *waiting_ = false;
        disconnect();
    }
    // Movable only before it is awaited (the connections made then point at this object).
    SignalOrDestroyed(SignalOrDestroyed&&) noexcept = default;
    SignalOrDestroyed& operator=(SignalOrDestroyed&&) = delete;
    SignalOrDestroyed(const SignalOrDestroyed&) = delete;
    SignalOrDestroyed& operator=(const SignalOrDestroyed&) = delete;

    bool await_ready() const noexcept { return !object_ || signalled_; }
    void await_suspend(std::coroutine_handle<> handle) {
        Object* object = object_.data();
        // A signal sent twice before the loop runs posts two calls, and a disconnect does not
        // take back one already posted: only the first of all may resume, and none once this
        // awaiter (and the frame holding it) has gone.
        waiting_ = std::make_shared<bool>(true);
        signalConnection_ = QObject::connect(
            object, signal_, object,
            [this, handle, waiting = waiting_] {
                if (!std::exchange(*waiting, false))
                    return;
                signalled_ = true;
                disconnect();
                handle.resume();
            },
            Qt::QueuedConnection);
        // Direct: an object deleted when no event loop may run again still ends the wait.
        destroyed_ = QObject::connect(object, &QObject::destroyed, [this, handle, waiting = waiting_] {
            if (!std::exchange(*waiting, false))
                return;
            disconnect();
            handle.resume();
        });
    }
    bool await_resume() const noexcept { return signalled_; }

private:
    void disconnect() {
        QObject::disconnect(signalConnection_);
        QObject::disconnect(destroyed_);
    }

    QPointer<Object> object_;
    Signal signal_;
    bool signalled_;
    QMetaObject::Connection signalConnection_;
    QMetaObject::Connection destroyed_;
    std::shared_ptr<bool> waiting_;
};

} // namespace tarnwick::async
