#include "common/async/SerialWorker.h"

#include <algorithm>
#include <atomic>

namespace tarnwick::async {

namespace {

std::atomic<int> awaitingResume{0};

} // namespace

int SerialWorker::callsAwaitingResume() {
    return awaitingResume.load();
}

SerialWorker::SerialWorker(const QString& name)
    : inbox_(new QObject) {
    thread_.setObjectName(name);
    inbox_->moveToThread(&thread_);
    thread_.start();
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.requestInterruption();
    thread_.quit();
    thread_.wait();
    delete inbox_; // the thread is gone: its invocations still waiting go unrun
    std::vector<detail::WorkerCall*> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queued_);
    }
    // Resuming here would carry a caller on into an owner that is being destroyed; its own
    // event loop resumes it once that is over, and it checks its owner as after any co_await.
    for (detail::WorkerCall* call : dropped) {
        call->dropped = true;
        resumeCaller(call);
    }
}

void SerialWorker::submit(detail::WorkerCall* call, std::coroutine_handle<> caller) {
    call->caller = caller;
    call->origin = std::make_unique<QObject>();
    ++awaitingResume;
    {
        std::lock_guard lock(mutex_);
        queued_.push_back(call);
    }
    QMetaObject::invokeMethod(
        inbox_, [this, call] { start(call); }, Qt::QueuedConnection);
}

void SerialWorker::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(inbox_, std::move(fn), Qt::QueuedConnection);
}

// On the worker thread.
void SerialWorker::start(detail::WorkerCall* call) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return; // stays queued: the destructor hands it back
        queued_.erase(std::find(queued_.begin(), queued_.end(), call));
    }
    call->body(call->bodyState);
    resumeCaller(call);
}

void SerialWorker::resumeCaller(detail::WorkerCall* call) {
    // The caller may resume, and free `call`, as soon as this is posted.
    const std::coroutine_handle<> caller = call->caller;
    QMetaObject::invokeMethod(
        call->origin.get(),
        [caller] {
            --awaitingResume;
            caller.resume();
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick::async
