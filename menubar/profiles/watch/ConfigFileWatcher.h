#pragma once
// Watches the selected profile file (inotify) and reports outside edits and deletions on the
// main thread, after the burst of writes has settled.

#include "common/async/Clock.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace tarnwick::profiles {

// Lives on the main thread; all members are called there and both callbacks run there.
//
// A file that is replaced under its name (an editor's atomic save: a new file renamed over it,
// or the old one moved away and a new one written) stays watched: the new file is watched and
// the replacement is reported as a change. A name that stays gone for the debounce delay is
// reported as deleted; when the file comes back later it is watched again and reported as a
// change.
class ConfigFileWatcher final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds debounceDelay{300};
    static constexpr std::chrono::milliseconds pauseDuration{2000};

    explicit ConfigFileWatcher(async::Clock& clock = async::SystemClock::instance(),
                               QObject* parent = nullptr);
    ~ConfigFileWatcher() override;
    ConfigFileWatcher(const ConfigFileWatcher&) = delete;
    ConfigFileWatcher& operator=(const ConfigFileWatcher&) = delete;

    // The one watcher of the app; made on first use, never destroyed.
    static ConfigFileWatcher& shared();

    std::function<void()> onFileChanged;
    std::function<void()> onFileDeleted;

    // Watches `path`, replacing any earlier watch; a missing file leaves the watcher idle.
    void startWatching(const QString& path);
    // The app is about to write `path` itself: when that is the watched file, its next change
    // report is dropped (the pause ends after pauseDuration at the latest). Any other path pauses
    // nothing, so a write elsewhere cannot swallow the user's next edit.
    void pauseTemporarily(const QString& path);
    // The app itself has just put the file at `path` in place (a subscription update): a change
    // report that finds the file exactly as written then is not an outside change. Any watcher
    // of the process honours it; a later edit (a different file state) is reported as ever.
    static void noteOwnWrite(const QString& path);
    void stopWatching();

    bool isWatching() const { return fileWatch_ >= 0; }
    bool isPaused() const { return isPaused_; }
    std::optional<QString> currentPath() const { return currentPath_; }

private:
    void readEvents();
    void fileWritten();
    void nameGone();
    void nameReplaced();
    void reportChangeLater();
    void reportDeletionLater();
    void removeWatches();

    static QCoro::Task<void> reportChangeAfterDelay(QPointer<ConfigFileWatcher> self, quint64 generation,
                                                    async::CancellationToken lifetime);
    static QCoro::Task<void> reportDeletionAfterDelay(QPointer<ConfigFileWatcher> self, quint64 generation,
                                                      async::CancellationToken lifetime);
    static QCoro::Task<void> endPauseAfterDelay(QPointer<ConfigFileWatcher> self, quint64 generation,
                                                async::CancellationToken lifetime);

    async::Clock& clock_;
    // Cancelled when the watcher goes: its delayed steps end then instead of sleeping on.
    async::CancellationToken lifetime_;
    int inotifyFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    int fileWatch_ = -1;
    int folderWatch_ = -1;
    std::optional<QString> currentPath_;
    QString fileName_;
    bool isPaused_ = false;
    bool deletionPending_ = false;
    // Bumped to cancel a pending report or pause end: a delayed step only acts when its
    // generation is still the current one.
    quint64 changeGeneration_ = 0;
    quint64 deletionGeneration_ = 0;
    quint64 pauseGeneration_ = 0;
};

} // namespace tarnwick::profiles
