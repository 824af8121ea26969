#pragma once
// The route map's background music: one looping track, faded in over 30 steps of 50 ms up to 0.3
// and out over 20 steps of 75 ms, and the user's on/off choice kept under "routeMap.musicEnabled".
// The music button changes the choice; leaving and entering the route map page only suspends and
// resumes, so the choice survives page switches and restarts. Main thread only.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QSettings;

namespace tarnwick::routemap {

// What the manager needs of a player: a loaded, looping track with a volume in [0, 1].
class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    virtual void play() = 0;
    // Keeps the position, so the next play goes on from there.
    virtual void pause() = 0;
    virtual double volume() const = 0;
    virtual void setVolume(double volume) = 0;
};

class RouteMapAudioManager : public QObject {
    Q_OBJECT
public:
    static constexpr double kTargetVolume = 0.3;
    static constexpr int kFadeInSteps = 30;
    static constexpr std::chrono::milliseconds kFadeInTick{50};
    static constexpr int kFadeOutSteps = 20;
    static constexpr std::chrono::milliseconds kFadeOutTick{75};

    // A null `player` (the track is missing or unreadable) makes play and pause do nothing.
    RouteMapAudioManager(QSettings& preferences, std::unique_ptr<MusicPlayer> player,
                         async::Clock& clock = async::SystemClock::instance(), QObject* parent = nullptr);
    ~RouteMapAudioManager() override;

    bool hasPlayer() const { return player_ != nullptr; }
    // From the start of a fade-in until a fade-out has ended.
    bool isPlaying() const { return isPlaying_; }
    bool isMusicEnabled() const { return isMusicEnabled_; }
    // Stored at once.
    void setMusicEnabled(bool enabled);

    // The music button: start with a fade-in and turn the choice on (ignored while playing,
    // a fade-out included), or fade out and turn it off.
    void play();
    void pause();

    // Page switches: fade out, or fade in again when the choice is on, leaving the choice alone.
    void suspend();
    void resume();

Q_SIGNALS:
    // isPlaying or isMusicEnabled changed.
    void changed();

private:
    void startFadeIn(int firstStep);
    void startFadeOut();
    static QCoro::Task<void> runFadeIn(QPointer<RouteMapAudioManager> self, async::Clock* clock,
                                       int firstStep, async::CancellationToken token);
    static QCoro::Task<void> runFadeOut(QPointer<RouteMapAudioManager> self, async::Clock* clock, double from,
                                        async::CancellationToken token);
    void setPlaying(bool playing);

    QSettings& preferences_;
    std::unique_ptr<MusicPlayer> player_;
    async::Clock& clock_;
    async::TaskSlot fade_;
    bool isPlaying_ = false;
    bool isFadingOut_ = false;
    bool isMusicEnabled_ = true;
};

} // namespace tarnwick::routemap
