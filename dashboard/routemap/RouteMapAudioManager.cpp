/*
 * Plays the route map's music with stepped volume fades and remembers whether the user wants it.
 * The button calls change the stored choice, while page switches only start or reverse a fade.
 * Fades are coroutines held in one slot; a fade-out keeps the playing state on until its last
 * step, which lets a quick return pick the volume up where it stands.
 */
#include "dashboard/routemap/RouteMapAudioManager.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace tarnwick::routemap {

namespace {
const QString kMusicEnabledKey = QStringLiteral("routeMap.musicEnabled");
}

RouteMapAudioManager::RouteMapAudioManager(QSettings& preferences, std::unique_ptr<MusicPlayer> player,
                                           async::Clock& clock, QObject* parent)
    : QObject(parent)
    , preferences_(preferences)
    , player_(std::move(player))
    , clock_(clock) {
    const QVariant stored = preferences_.value(kMusicEnabledKey);
    // Ini files give the text back; a missing key means on.
    isMusicEnabled_ = !stored.isValid() || stored.toString() == QLatin1String("true") || stored.toBool();
    if (player_)
        player_->setVolume(0);
}

RouteMapAudioManager::~RouteMapAudioManager() {
    fade_.cancel();
}

void RouteMapAudioManager::setMusicEnabled(bool enabled) {
    isMusicEnabled_ = enabled;
    preferences_.setValue(kMusicEnabledKey, enabled);
    Q_EMIT changed();
}

void RouteMapAudioManager::play() {
    if (!player_ || isPlaying_)
        return;
    player_->setVolume(0);
    player_->play();
    // Set before the choice is stored, so that listeners of the signal sent from there see both
    // new values.
    isPlaying_ = true;
    setMusicEnabled(true);
    startFadeIn(1);
}

void RouteMapAudioManager::pause() {
    if (!player_ || !isPlaying_)
        return;
    setMusicEnabled(false);
    startFadeOut();
}

void RouteMapAudioManager::suspend() {
    if (!player_ || !isPlaying_)
        return;
    startFadeOut();
}

void RouteMapAudioManager::resume() {
    if (!player_ || !isMusicEnabled_)
        return;
    if (!isPlaying_) {
        play();
        return;
    }
    if (isFadingOut_) {
        // Back before the fade-out ended: rise again from where it stands.
        const int reached = static_cast<int>(std::floor(player_->volume() / 0.01 + 1e-9));
        // A volume of 0.12 gives reached = 12, so the rise goes on at step 13, or 0.13. The 1e-9
        // keeps a quotient just below a whole number from being floored one too low.
        startFadeIn(std::clamp(reached + 1, 1, kFadeInSteps));
    }
}

void RouteMapAudioManager::startFadeIn(int firstStep) {
    isFadingOut_ = false;
    // The coroutine can outlast this object, so it gets a guarded pointer and the clock by value
    // instead of using this.
    QPointer<RouteMapAudioManager> self(this);
    async::Clock* clock = &clock_;
    fade_.replace([self, clock, firstStep](async::CancellationToken token) {
        return runFadeIn(self, clock, firstStep, token);
    });
}

void RouteMapAudioManager::startFadeOut() {
    isFadingOut_ = true;
    QPointer<RouteMapAudioManager> self(this);
    async::Clock* clock = &clock_;
    const double from = player_->volume();
    fade_.replace(
        [self, clock, from](async::CancellationToken token) { return runFadeOut(self, clock, from, token); });
}

QCoro::Task<void> RouteMapAudioManager::runFadeIn(QPointer<RouteMapAudioManager> self, async::Clock* clock,
                                                  int firstStep, async::CancellationToken token) {
    for (int step = firstStep; step <= kFadeInSteps; ++step) {
        co_await clock->sleepFor(kFadeInTick, token);
        // Checked after every wait and before touching self, since the manager may be gone or
        // another fade may have taken over.
        if (token.isCancelled() || !self)
            co_return;
        const double volume = step == kFadeInSteps ? kTargetVolume : std::min(step * 0.01, kTargetVolume);
        self->player_->setVolume(volume);
    }
}

QCoro::Task<void> RouteMapAudioManager::runFadeOut(QPointer<RouteMapAudioManager> self, async::Clock* clock,
                                                   double from, async::CancellationToken token) {
    // From 0.3 each step takes off 0.015; a fade-out begun at a lower volume still lasts all 20
    // steps.
    const double step = from / kFadeOutSteps;
    for (int n = 1; n <= kFadeOutSteps; ++n) {
        co_await clock->sleepFor(kFadeOutTick, token);
        if (token.isCancelled() || !self)
            co_return;
        self->player_->setVolume(n == kFadeOutSteps ? 0.0 : std::max(from - n * step, 0.0));
    }
    // The player stops only once it is silent, and the fading flag is cleared before listeners
    // hear of the change.
    self->player_->pause();
    self->isFadingOut_ = false;
    self->setPlaying(false);
}

void RouteMapAudioManager::setPlaying(bool playing) {
    if (isPlaying_ == playing)
        return;
    isPlaying_ = playing;
    Q_EMIT changed();
}

} // namespace tarnwick::routemap

#include "moc_RouteMapAudioManager.cpp"
