#include "tools/fakecore/OwnerWatch.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::fakecore {

OwnerWatch::OwnerWatch(pid_t owner, QObject* parent)
    : QObject(parent)
    , owner_(owner) {
    // A pidfd turns readable when the process ends, whoever its parent is.
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, owner, 0));
    if (pidFd_ >= 0) {
        notifier_ = new QSocketNotifier(pidFd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { ownerEnded(); });
        return;
    }
    if (errno == ESRCH)
        ownerEnded();
    // Kernels without pidfd: look once a second.
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, [this] {
        if (::kill(owner_, 0) != 0 && errno == ESRCH)
            ownerEnded();
    });
    poll_->start(1000);
}

OwnerWatch::~OwnerWatch() {
    if (pidFd_ >= 0)
        ::close(pidFd_);
}

void OwnerWatch::ownerEnded() {
    std::fprintf(stderr, "fakecore: process %d ended, exiting\n", static_cast<int>(owner_));
    std::fflush(stdout);
    // Nothing to save: whoever cared about this core is gone, and SIGTERM may be ignored on purpose.
    ::_exit(0);
}

} // namespace tarnwick::fakecore

#include "moc_OwnerWatch.cpp"
