/*
 * Carries a termination signal from the handler to the Qt event loop through a pipe, one byte per
 * signal. The pipe and the flag belong to the process, not to an instance, because a signal
 * handler has no object to work on. The flag covers the time between the signal's arrival and the
 * reading of its byte.
 */
#include "menubar/app/QuitSignals.h"

#include "menubar/foundation/Logger.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::app {

namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t received = 0;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int signalNumber) {
    // Only async-signal-safe work here.
    const int savedErrno = errno;
    received = 1;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // The result is ignored: a full pipe already holds unread requests, and the flag is set
    // anyway. SIGTERM, for instance, travels as byte 15 and comes out as quitRequested(15).
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent) {
    // Made once and reused by later instances. Non-blocking matters at both ends: the handler must
    // not hang on a full pipe, and readPipe must return once it is empty.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        logError(QStringLiteral("App"),
                 QStringLiteral("Quit signals unavailable: ") + QString::fromLocal8Bit(std::strerror(errno)));
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls that a signal interrupts are resumed where the system allows it, instead
    // of failing with EINTR in unrelated code.
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            logError(QStringLiteral("App"), QStringLiteral("Quit signal handler not installed: ") +
                                                QString::fromLocal8Bit(std::strerror(errno)));
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::readPipe);
}

QuitSignals::~QuitSignals() {
    // Without a notifier this instance installed no handlers, so there are none to take back.
    if (!notifier_)
        return;
    // Back to the default action; the pipe stays for a later instance of this class.
    for (int signalNumber : kSignals)
        ::signal(signalNumber, SIG_DFL);
}

bool QuitSignals::signalReceived() {
    return received != 0;
}

void QuitSignals::readPipe() {
    unsigned char bytes[64];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            logInfo(QStringLiteral("App"),
                    QStringLiteral("Quit requested by signal ") + QString::number(bytes[i]));
            Q_EMIT quitRequested(bytes[i]);
        }
    }
    // Read and passed on: the quit it asked for says from now on whether the app quits.
    received = 0;
}

} // namespace tarnwick::app

#include "moc_QuitSignals.cpp"
