/*
 * Turns SIGTERM and SIGINT into a Qt signal, delivered through a signalfd and the event loop
 * instead of a signal handler. blockTerminationSignals() must run first, before other threads
 * start, since they inherit the mask; an unblocked signal would take its default action.
 */
#include "tools/fakecore/SignalWatcher.h"

#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tarnwick::fakecore {

namespace {
sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}
} // namespace

void SignalWatcher::blockTerminationSignals() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent) {
    const sigset_t set = terminationSignals();
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without a descriptor there is no notifier, so terminationRequested is never emitted.
    if (fd_ < 0)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info{};
        // Drains all pending signals; the non-blocking read then fails and ends the loop.
        while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            Q_EMIT terminationRequested(static_cast<int>(info.ssi_signo));
    });
}

SignalWatcher::~SignalWatcher() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace tarnwick::fakecore

#include "moc_SignalWatcher.cpp"
