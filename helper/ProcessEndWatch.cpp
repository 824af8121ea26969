/*
 * Waits on one background thread for a chosen process to end and then calls a function. Callers
 * change the shared state, watched_ and stopping_, under the mutex and then write to an eventfd;
 * the thread sleeps in poll on that eventfd and the process's pidfd, and takes a fresh look at the
 * state each time round. The thread starts with the first successful watch and is joined by the
 * destructor.
 */
#include "helper/ProcessEndWatch.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::helper {

ProcessEndWatch::ProcessEndWatch()
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ProcessEndWatch::~ProcessEndWatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    // The join also waits for an onEnd still running, so the object must not be destroyed from
    // inside its own onEnd.
    if (thread_.joinable())
        thread_.join();
}

void ProcessEndWatch::wake() {
    // An eventfd adds up what is written: three wakes before the thread looks leave a count of 3,
    // which one read clears.
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
}

int ProcessEndWatch::watch(pid_t pid, std::function<void()> onEnd) {
    UniqueFd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidFd.valid()) {
        // Saved first, because the write made by cancel could overwrite errno. A failed watch thus
        // also ends the previous one.
        const int error = errno;
        cancel();
        return error;
    }
    if (!wakeFd_.valid())
        return EMFILE;
    {
        std::lock_guard lock(mutex_);
        watched_ = std::make_shared<Watched>(Watched{std::move(pidFd), std::move(onEnd)});
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                // Leaves nothing watched; thread_ is still not joinable, so the next watch tries
                // to start it again.
                watched_.reset();
                return EAGAIN;
            }
        }
    }
    wake();
    return 0;
}

void ProcessEndWatch::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (!watched_)
            return;
        watched_.reset();
    }
    wake();
}

void ProcessEndWatch::run() {
    // Signals (SIGCHLD above all) stay with the main thread, whose accept loop reacts to them.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        std::shared_ptr<Watched> watched;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            watched = watched_; // keeps its pidfd open while it is polled here
        }
        pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {watched ? watched->pidFd.get() : -1, POLLIN, 0}};
        if (::poll(fds, watched ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Drained, or the eventfd would stay readable and poll would return at once each time.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_.get(), &count, sizeof count);
        }
        if (!watched || !(fds[1].revents & POLLIN))
            continue;
        std::function<void()> onEnd;
        {
            std::lock_guard lock(mutex_);
            // The local pointer keeps the old object alive, so a newer one cannot have the same
            // address and pass for it.
            if (watched_ != watched)
                continue; // replaced or cancelled meanwhile
            // Taken out and cleared under one lock, so onEnd runs at most once and may itself call
            // watch for another process.
            onEnd = std::move(watched_->onEnd);
            watched_.reset();
        }
        // Outside the lock: the function may wait for whoever is calling watch or cancel now.
        if (onEnd)
            onEnd();
    }
}

} // namespace tarnwick::helper
