/*
 * Turns a network source's path updates into callbacks. The first path is only stored and logged;
 * a later one counts when its status or interfaces differ from the stored path, which it then
 * replaces. A counted change may queue the disconnected or restored callback, and it always
 * replaces the debounce task, which runs the general change callback after a quiet period.
 * Callbacks pass through one wrapper that logs their exceptions. No update arrives before start()
 * has connected the source.
 */
#include "menubar/desktop/NetworkChangeObserver.h"

#include "common/error/Error.h"
#include "platform/network/SystemNetworkPathSource.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace tarnwick {

namespace {

using platform::NetworkPath;

const QString kCategory = QStringLiteral("Network");

// A failing callback must not take the observer (or the app) down with it.
QCoro::Task<void> runCallback(NetworkChangeObserver::Callback callback, LogSink log) {
    // The call itself is inside the try too, as a callback can throw before it returns a task.
    try {
        auto task = callback();
        co_await std::move(task);
    } catch (const std::exception& e) {
        log(Logger::LogLevel::warning, kCategory,
            QStringLiteral("Network callback failed: ") + QString::fromStdString(categorisedLogText(e)));
    }
}

QSet<QString> interfaceNames(const NetworkPath& path) {
    QSet<QString> names;
    for (const auto& iface : path.availableInterfaces)
        names.insert(iface.name);
    return names;
}

} // namespace

NetworkChangeObserver::NetworkChangeObserver(platform::NetworkPathSource& source, async::Clock& clock,
                                             LogSink log, QObject* parent)
    : QObject(parent)
    , source_(source)
    , clock_(clock)
    , log_(std::move(log)) {}

NetworkChangeObserver::~NetworkChangeObserver() = default;

NetworkChangeObserver& NetworkChangeObserver::shared() {
    // Source and observer are children of the application object and are deleted with it, so the
    // returned reference is valid only until then.
    static NetworkChangeObserver* observer = [] {
        QObject* app = QCoreApplication::instance();
        auto* source = new platform::SystemNetworkPathSource(app);
        return new NetworkChangeObserver(*source, async::SystemClock::instance(), appLogSink(), app);
    }();
    return *observer;
}

void NetworkChangeObserver::start() {
    if (monitorStarted_)
        return;
    monitorStarted_ = true;
    // The context object drops updates that arrive after the observer is gone.
    connect(&source_, &platform::NetworkPathSource::pathUpdated, this,
            &NetworkChangeObserver::handlePathUpdate);
    // Started after connecting, so an update sent during the start is not lost.
    source_.start();
    log_(Logger::LogLevel::debug, kCategory, QStringLiteral("Network monitor started"));
}

bool NetworkChangeObserver::hasSignificantChange(const NetworkPath& oldPath, const NetworkPath& newPath) {
    if (oldPath.status != newPath.status)
        return true;
    // The name sets hide repeats: eth0 listed twice and eth0 listed once differ only in size.
    if (oldPath.availableInterfaces.size() != newPath.availableInterfaces.size())
        return true;
    // Order does not matter here, and neither does a changed type under the same name.
    return interfaceNames(oldPath) != interfaceNames(newPath);
}

QString NetworkChangeObserver::pathLogLine(const NetworkPath& path, bool isFirst) {
    QStringList entries;
    for (const auto& iface : path.availableInterfaces) {
        const QString entry = iface.name + "(" + platform::interfaceTypeName(iface.type) + ")";
        if (!entries.contains(entry))
            entries.append(entry);
    }
    // Sorted, so the same interfaces give the same line whatever order the system lists them in.
    std::sort(entries.begin(), entries.end());
    return QString(isFirst ? "Network init: " : "Network changed: ") + platform::pathStatusWord(path.status) +
           ", [" + entries.join(", ") + "]";
}

void NetworkChangeObserver::handlePathUpdate(const NetworkPath& path) {
    if (!lastPath_) {
        lastPath_ = path;
        log_(Logger::LogLevel::debug, kCategory, pathLogLine(path, true));
        return;
    }
    if (!hasSignificantChange(*lastPath_, path))
        return;
    // Taken before lastPath_ is overwritten; the transition tests below need the old status.
    const platform::PathStatus oldStatus = lastPath_->status;
    lastPath_ = path;
    log_(Logger::LogLevel::info, kCategory, pathLogLine(path, false));

    // Entering unsatisfied from any other status means disconnected. Restored needs a direct step
    // from unsatisfied to satisfied, so going through a third status does not trigger it.
    if (oldStatus != path.status) {
        if (path.status == platform::PathStatus::unsatisfied)
            runSoon(&NetworkChangeObserver::onNetworkDisconnected);
        else if (path.status == platform::PathStatus::satisfied &&
                 oldStatus == platform::PathStatus::unsatisfied)
            runSoon(&NetworkChangeObserver::onNetworkRestored);
    }
    // Each further change during the wait replaces the task, so a burst ends in one
    // onNetworkChange call, debounceMs after its last change.
    debounceTask_.replace([this](async::CancellationToken token) { return debounce(token); });
}

// Queues the callback so that it runs after the update has been handled. The field is passed, not
// its value, so the callback set at run time is used; if the observer is destroyed first, the call
// is dropped.
void NetworkChangeObserver::runSoon(Callback NetworkChangeObserver::*field) {
    QMetaObject::invokeMethod(
        this,
        [this, field] {
            // The callback and the log are passed by value, so a callback that is still running
            // does not depend on this object.
            if (const Callback callback = this->*field)
                runCallback(callback, log_);
        },
        Qt::QueuedConnection);
}

QCoro::Task<void> NetworkChangeObserver::debounce(async::CancellationToken token) {
    co_await clock_.sleepFor(std::chrono::milliseconds(debounceMs));
    // A cancelled debounce belongs to a replaced (or destroyed) observer state: touch nothing.
    if (token.isCancelled())
        co_return;
    // Read after the wait, so a callback set during the debounce is the one that runs.
    if (const Callback callback = onNetworkChange) {
        auto task = runCallback(callback, log_);
        co_await std::move(task);
    }
}

} // namespace tarnwick

#include "moc_NetworkChangeObserver.cpp"
