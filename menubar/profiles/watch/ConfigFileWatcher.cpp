/*
 * Turns raw inotify events for one file into two debounced callbacks, changed and deleted. One
 * watch follows the file itself for writes, a second follows its folder for names that appear or
 * vanish; readEvents sorts both into fileWritten, nameReplaced and nameGone. These start delayed
 * coroutines that carry a generation number, and a report whose number is no longer current is
 * void. The app's own writes are dropped either by a pause before the write or by a file state
 * noted after it.
 */
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include "menubar/foundation/FileStamp.h"
#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::profiles {

namespace {

// A file watch follows the inode, not the name, so a file newly created at the path is seen only
// through the folder watch.
constexpr uint32_t kFileEvents = IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool fileExists(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

ConfigFileWatcher::ConfigFileWatcher(async::Clock& clock, QObject* parent)
    : QObject(parent)
    , clock_(clock) {
    // Non-blocking, because readEvents reads until nothing is left and would otherwise hang the
    // main thread on its last read.
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(inotifyFd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &ConfigFileWatcher::readEvents);
    }
}

ConfigFileWatcher::~ConfigFileWatcher() {
    lifetime_.cancel();
    stopWatching();
    // The notifier has to go before the descriptor it listens on is closed.
    notifier_.reset();
    if (inotifyFd_ >= 0)
        ::close(inotifyFd_);
}

ConfigFileWatcher& ConfigFileWatcher::shared() {
    // Never destroyed: callbacks may still be set up or torn down during shutdown.
    static auto* watcher = new ConfigFileWatcher();
    return *watcher;
}

void ConfigFileWatcher::startWatching(const QString& path) {
    if (currentPath_ == path && fileWatch_ >= 0)
        return;
    stopWatching();
    if (!fileExists(path))
        return;
    const QByteArray encoded = QFile::encodeName(path);
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (inotifyFd_ >= 0) {
        fileWatch_ = ::inotify_add_watch(inotifyFd_, encoded.constData(), kFileEvents);
        if (fileWatch_ >= 0)
            folderWatch_ = ::inotify_add_watch(inotifyFd_, folder.constData(), kFolderEvents);
    }
    // Either watch alone would miss cases, so a half-made pair is undone and the watcher stays
    // idle.
    if (fileWatch_ < 0 || folderWatch_ < 0) {
        removeWatches();
        logWarning("Config", "Watch failed: " + path);
        return;
    }
    currentPath_ = path;
    fileName_ = info.fileName();
    logDebug("Config", "Watch started: " + path);
}

namespace {

// The file's identity and times as the app left it.
struct WrittenState {
    QString path;
    FileStamp stamp;
    bool operator==(const WrittenState&) const = default;
};

std::optional<WrittenState> writtenStateOf(const QString& path) {
    std::optional<FileStamp> stamp = stampOfAnyFile(path);
    if (!stamp)
        return std::nullopt;
    return WrittenState{path, *stamp};
}

std::mutex ownWritesMutex;
QList<WrittenState> ownWrites;

// True once for a file still exactly as the app wrote it.
bool takeOwnWrite(const QString& path) {
    const std::optional<WrittenState> now = writtenStateOf(path);
    const std::lock_guard lock(ownWritesMutex);
    const qsizetype index = now ? ownWrites.indexOf(*now) : -1;
    // The note goes whether it matched or not. If the app left state A and a user's edit makes it
    // B before the report is due, B does not match, the change is reported and A cannot hide a
    // later one.
    ownWrites.removeIf([&path](const WrittenState& w) { return w.path == path; });
    return index >= 0;
}

} // namespace

void ConfigFileWatcher::noteOwnWrite(const QString& path) {
    const std::optional<WrittenState> state = writtenStateOf(path);
    if (!state)
        return;
    const std::lock_guard lock(ownWritesMutex);
    ownWrites.removeIf([&path](const WrittenState& w) { return w.path == path; });
    ownWrites.append(*state);
}

void ConfigFileWatcher::pauseTemporarily(const QString& path) {
    if (currentPath_ != path)
        return;
    isPaused_ = true;
    // A later pause restarts the period, so an earlier timer cannot end it early.
    endPauseAfterDelay(QPointer(this), ++pauseGeneration_, lifetime_);
}

void ConfigFileWatcher::stopWatching() {
    // Outdates the delayed reports already under way, so none of them speaks for the old path.
    ++changeGeneration_;
    ++deletionGeneration_;
    deletionPending_ = false;
    removeWatches();
    currentPath_.reset();
    fileName_.clear();
}

void ConfigFileWatcher::removeWatches() {
    if (inotifyFd_ >= 0) {
        if (fileWatch_ >= 0)
            ::inotify_rm_watch(inotifyFd_, fileWatch_);
        if (folderWatch_ >= 0)
            ::inotify_rm_watch(inotifyFd_, folderWatch_);
    }
    fileWatch_ = -1;
    folderWatch_ = -1;
}

void ConfigFileWatcher::readEvents() {
    // Room for 16 events with the longest name: on Linux 16 * (16 + 255 + 1) = 4352 bytes. A
    // buffer too small for the next event would make read fail.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
        if (length <= 0)
            return; // EAGAIN: all read
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in size: one without a name takes 16 bytes, one with len 16 takes 32.
            // Advancing first lets every continue below move on to the next event.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (!currentPath_)
                continue;
            // This event carries the watch id -1, so it has to be handled before the ids are
            // compared.
            if (event->mask & IN_Q_OVERFLOW) {
                // Events were lost: judge by what is at the path now.
                if (fileExists(*currentPath_))
                    nameReplaced();
                else
                    nameGone();
                continue;
            }
            if (event->wd == fileWatch_ && fileWatch_ >= 0) {
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))
                    nameGone();
                else if (event->mask & IN_MODIFY)
                    fileWritten();
                else if (event->mask & IN_IGNORED)
                    fileWatch_ = -1;
            } else if (event->wd == folderWatch_ && folderWatch_ >= 0) {
                // A moved folder keeps its watch in the kernel and would go on reporting from the
                // new place, hence the explicit removal.
                if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder itself went away; only the file watch (if any) is left.
                    ::inotify_rm_watch(inotifyFd_, folderWatch_);
                    folderWatch_ = -1;
                    if (!fileExists(*currentPath_))
                        nameGone();
                    continue;
                }
                if (event->len == 0 || QFile::decodeName(event->name) != fileName_)
                    continue;
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    nameReplaced();
                else if (event->mask & (IN_DELETE | IN_MOVED_FROM))
                    nameGone();
            }
        }
    }
}

void ConfigFileWatcher::fileWritten() {
    if (isPaused_) {
        isPaused_ = false; // the app's own write: dropped, and the pause is over
        return;
    }
    reportChangeLater();
}

void ConfigFileWatcher::nameGone() {
    if (fileExists(*currentPath_)) {
        // Already replaced by a new file (renamed over it): watch that one.
        nameReplaced();
        return;
    }
    if (fileWatch_ >= 0) {
        ::inotify_rm_watch(inotifyFd_, fileWatch_);
        fileWatch_ = -1;
    }
    // A change waiting to be reported is void once the file is gone.
    ++changeGeneration_;
    // One removal can arrive through both watches; the second event must not restart the delay.
    if (!deletionPending_)
        reportDeletionLater();
}

void ConfigFileWatcher::nameReplaced() {
    const QByteArray encoded = QFile::encodeName(*currentPath_);
    // For a file already watched, inotify hands back the same id, so comparing ids tells a new
    // file from the old one.
    const int watch = ::inotify_add_watch(inotifyFd_, encoded.constData(), kFileEvents);
    if (watch < 0)
        return; // gone again already; its removal event follows
    if (fileWatch_ >= 0 && fileWatch_ != watch)
        ::inotify_rm_watch(inotifyFd_, fileWatch_);
    const bool wasSameFile = fileWatch_ == watch;
    fileWatch_ = watch;
    if (wasSameFile && !deletionPending_)
        return; // a create event for the file we already watch
    // A file gone at 0 ms and back at 120 ms voids the deletion report due at 300 ms; unless
    // paused, a change is reported at 420 ms instead.
    ++deletionGeneration_;
    deletionPending_ = false;
    fileWritten();
}

void ConfigFileWatcher::reportChangeLater() {
    // Writes at 0, 100 and 250 ms start three waits, but only the last still has the current
    // generation, so one report follows at 550 ms.
    reportChangeAfterDelay(QPointer(this), ++changeGeneration_, lifetime_);
}

void ConfigFileWatcher::reportDeletionLater() {
    deletionPending_ = true;
    reportDeletionAfterDelay(QPointer(this), ++deletionGeneration_, lifetime_);
}

QCoro::Task<void> ConfigFileWatcher::reportChangeAfterDelay(QPointer<ConfigFileWatcher> self,
                                                            quint64 generation,
                                                            async::CancellationToken lifetime) {
    co_await self->clock_.sleepFor(debounceDelay, lifetime);
    if (lifetime.isCancelled() || !self || self->changeGeneration_ != generation)
        co_return;
    if (self->currentPath_ && takeOwnWrite(*self->currentPath_)) {
        logDebug("Config", "Config written by the app itself, not an outside change: " + *self->currentPath_);
        co_return;
    }
    logInfo("Config", "Config changed externally");
    if (self->onFileChanged)
        self->onFileChanged();
}

QCoro::Task<void> ConfigFileWatcher::reportDeletionAfterDelay(QPointer<ConfigFileWatcher> self,
                                                              quint64 generation,
                                                              async::CancellationToken lifetime) {
    // The grace period lets an editor that moves the old file away put the new one in place.
    co_await self->clock_.sleepFor(debounceDelay, lifetime);
    if (lifetime.isCancelled() || !self || self->deletionGeneration_ != generation)
        co_return;
    // Cleared so that a later removal is reported again; the path stays set, so a returning file
    // can be picked up.
    self->deletionPending_ = false;
    logInfo("Config", "Config deleted/renamed");
    if (self->onFileDeleted)
        self->onFileDeleted();
}

QCoro::Task<void> ConfigFileWatcher::endPauseAfterDelay(QPointer<ConfigFileWatcher> self, quint64 generation,
                                                        async::CancellationToken lifetime) {
    co_await self->clock_.sleepFor(pauseDuration, lifetime);
    // With pauses at 0 and 1500 ms, the first timer finds a newer generation at 2000 ms and does
    // nothing; the second ends the pause at 3500 ms.
    if (!lifetime.isCancelled() && self && self->pauseGeneration_ == generation)
        self->isPaused_ = false;
}

} // namespace tarnwick::profiles

#include "moc_ConfigFileWatcher.cpp"
