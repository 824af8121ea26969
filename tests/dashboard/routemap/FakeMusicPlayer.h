/*
 * Stands in for a real player by writing each request into a record that the test holds too, so
 * the test can inspect it after giving the player away.
 */
#pragma once
// A player that only records what the audio manager asks of it.

#include "dashboard/routemap/RouteMapAudioManager.h"

#include <memory>

namespace tarnwick::routemap::fakes {

struct FakeMusicState {
    bool playing = false;
    double volume = 1.0;
    int playCalls = 0;
    int pauseCalls = 0;
};

class FakeMusicPlayer final : public MusicPlayer {
public:
    explicit FakeMusicPlayer(std::shared_ptr<FakeMusicState> state)
        : state_(std::move(state)) {}
    void play() override {
        // Repeated calls leave this true but still raise the count.
        state_->playing = true;
        ++state_->playCalls;
    }
    void pause() override {
        state_->playing = false;
        ++state_->pauseCalls;
    }
    double volume() const override { return state_->volume; }
    void setVolume(double volume) override { state_->volume = volume; }

private:
    // Must not be null: each method dereferences it unchecked.
    std::shared_ptr<FakeMusicState> state_;
};

} // namespace tarnwick::routemap::fakes
