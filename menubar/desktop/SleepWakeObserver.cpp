/*
 * Logs sleep and wake-up and runs the onWake callback after a wake-up. start() connects the
 * source's signals and then starts the source. A wake-up passes through systemDidWake() and a
 * queued call to runWakeCallback(), which logs a failure instead of letting it out.
 */
#include "menubar/desktop/SleepWakeObserver.h"

#include "common/error/Error.h"

namespace tarnwick {

namespace {

const QString kSleepWakeObserverCategory = QStringLiteral("Sleep");

// Callback and sink are copies held by the coroutine, so replacing onWake or destroying the
// observer while it waits does not pull them away.
QCoro::Task<void> runWakeCallback(SleepWakeObserver::Callback callback, LogSink log) {
    try {
        auto task = callback();
        co_await std::move(task);
    } catch (const std::exception& e) {
        log(Logger::LogLevel::warning, kSleepWakeObserverCategory,
            QStringLiteral("Wake handling failed: ") + QString::fromStdString(categorisedLogText(e)));
    }
}

} // namespace

SleepWakeObserver::SleepWakeObserver(platform::SleepWakeSource& source, LogSink log, QObject* parent)
    : QObject(parent)
    , source_(source)
    , log_(std::move(log)) {}

SleepWakeObserver::~SleepWakeObserver() = default;

void SleepWakeObserver::start() {
    // On the first call the handle is empty and this does nothing; later it prevents a second
    // connection, which would handle every signal twice.
    disconnect(sleepObserver_);
    sleepObserver_ =
        connect(&source_, &platform::SleepWakeSource::willSleep, this, &SleepWakeObserver::systemWillSleep);
    disconnect(wakeObserver_);
    wakeObserver_ =
        connect(&source_, &platform::SleepWakeSource::didWake, this, &SleepWakeObserver::systemDidWake);
    try {
        source_.start();
    } catch (const Error& e) {
        log_(Logger::LogLevel::warning, kSleepWakeObserverCategory,
             QStringLiteral("Sleep/wake observer unavailable: ") + QString::fromStdString(e.logText()));
        return;
    }
    log_(Logger::LogLevel::debug, kSleepWakeObserverCategory, QStringLiteral("Sleep/wake observer started"));
}

void SleepWakeObserver::systemWillSleep() {
    log_(Logger::LogLevel::info, kSleepWakeObserverCategory, QStringLiteral("System will sleep"));
}

void SleepWakeObserver::systemDidWake() {
    log_(Logger::LogLevel::info, kSleepWakeObserverCategory, QStringLiteral("System did wake"));
    // Queued, so the callback starts from the event loop once the signal's handlers have returned,
    // and is dropped if the observer is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (const Callback callback = onWake)
                runWakeCallback(callback, log_);
        },
        Qt::QueuedConnection);
}

} // namespace tarnwick

#include "moc_SleepWakeObserver.cpp"
