/*
 * Checks the background music of the route map: fading in and out, the stored on/off choice, and
 * pausing while the page is hidden. Each test drives a RouteMapAudioManager with a manual clock,
 * so fades advance just when the test moves time, and reads the effect from the state shared with
 * the fake player. The button's play and pause change the stored choice, while suspend and resume
 * leave it alone.
 */
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "tests/dashboard/routemap/FakeMusicPlayer.h"
#include "tests/support/TempDir.h"

#include <QSettings>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace tarnwick;
using namespace tarnwick::routemap;
using namespace std::chrono_literals;

namespace {

class AudioManagerTest : public ::testing::Test {
protected:
    // Declared before preferences, whose file lies in this directory: members are built in this
    // order and destroyed in reverse.
    test::TempDir dir;
    QSettings preferences{dir.path() + "/prefs.ini", QSettings::IniFormat};
    async::ManualClock clock;
    // Held jointly with the fake player, so a test can still look at it once the manager is gone.
    std::shared_ptr<fakes::FakeMusicState> music = std::make_shared<fakes::FakeMusicState>();

    std::unique_ptr<RouteMapAudioManager> make() {
        return std::make_unique<RouteMapAudioManager>(preferences,
                                                      std::make_unique<fakes::FakeMusicPlayer>(music), clock);
    }
    // Moves the clock once per tick, so a fade that goes back to sleep after each step is woken
    // for the next one.
    void ticks(int count, std::chrono::milliseconds tick) {
        for (int i = 0; i < count; ++i)
            clock.advance(tick);
    }
};

TEST_F(AudioManagerTest, FirstLaunchIsEnabledAndSilentUntilPlay) {
    auto audio = make();
    EXPECT_TRUE(audio->isMusicEnabled());
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_FALSE(music->playing);
    EXPECT_EQ(music->volume, 0.0);
    // Being enabled is a default here; nothing is written until the user makes a choice.
    EXPECT_FALSE(preferences.contains("routeMap.musicEnabled"));
}

TEST_F(AudioManagerTest, PlayFadesUpToTargetAndASecondPlayDoesNothing) {
    auto audio = make();
    audio->play();
    EXPECT_TRUE(audio->isPlaying());
    EXPECT_TRUE(music->playing);
    EXPECT_EQ(music->volume, 0.0);
    clock.advance(50ms);
    // The fade-in climbs to 0.3 in 30 steps of 50 ms, which is 0.01 a step.
    EXPECT_DOUBLE_EQ(music->volume, 0.01);
    audio->play();
    EXPECT_EQ(music->playCalls, 1);
    // With the tick above this makes 29 steps, hence 0.29; the next one reaches the target.
    ticks(28, 50ms);
    EXPECT_NEAR(music->volume, 0.29, 1e-9);
    clock.advance(50ms);
    EXPECT_DOUBLE_EQ(music->volume, 0.3);
    // Further ticks must not push the volume past the target.
    ticks(10, 50ms);
    EXPECT_DOUBLE_EQ(music->volume, 0.3);
    EXPECT_EQ(preferences.value("routeMap.musicEnabled").toString(), "true");
}

TEST_F(AudioManagerTest, PauseDuringFadeInFadesOutFromWhereItStoodAndStoresOff) {
    auto audio = make();
    audio->play();
    ticks(10, 50ms);
    EXPECT_NEAR(music->volume, 0.10, 1e-9);
    audio->pause();
    EXPECT_FALSE(audio->isMusicEnabled());
    EXPECT_TRUE(audio->isPlaying());
    // The fade-in stops: no 50 ms tick raises the volume any more.
    clock.advance(50ms);
    EXPECT_NEAR(music->volume, 0.10, 1e-9);
    clock.advance(25ms);
    // The fade-out takes 20 steps of 75 ms from the volume it starts at: 0.10 / 20 = 0.005 a step.
    // The two advances above add up to the first step.
    EXPECT_NEAR(music->volume, 0.095, 1e-9);
    // A play during the fade-out is ignored.
    audio->play();
    EXPECT_FALSE(audio->isMusicEnabled());
    // Step 19 leaves 0.005 and the player still running. Step 20 reaches zero, and the player
    // stops with it.
    ticks(18, 75ms);
    EXPECT_NEAR(music->volume, 0.005, 1e-9);
    EXPECT_TRUE(audio->isPlaying());
    clock.advance(75ms);
    EXPECT_EQ(music->volume, 0.0);
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_FALSE(music->playing);
    EXPECT_EQ(music->playCalls, 1);
    // The choice survives a restart.
    EXPECT_FALSE(make()->isMusicEnabled());
}

TEST_F(AudioManagerTest, AReplacedFadeOrAManagerGoneMidFadeLeavesNothingAsleepOnTheClock) {
    auto audio = make();
    audio->play();
    ticks(3, 50ms);
    ASSERT_EQ(clock.sleeperCount(), 1u);
    // The fade-out takes the fade-in's place: one sleeper, not two.
    audio->pause();
    EXPECT_EQ(clock.sleeperCount(), 1u);
    audio.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(AudioManagerTest, PauseWhileStoppedChangesNothing) {
    auto audio = make();
    // Nothing is playing, so this does not count as turning the music off.
    audio->pause();
    EXPECT_TRUE(audio->isMusicEnabled());
    EXPECT_FALSE(preferences.contains("routeMap.musicEnabled"));
    EXPECT_EQ(music->pauseCalls, 0);
}

TEST_F(AudioManagerTest, WithoutTrackTheButtonDoesNothing) {
    // A null player stands for a missing track; play, pause and resume must all cope with it.
    RouteMapAudioManager audio(preferences, nullptr, clock);
    audio.play();
    EXPECT_FALSE(audio.isPlaying());
    audio.pause();
    EXPECT_TRUE(audio.isMusicEnabled());
    EXPECT_FALSE(preferences.contains("routeMap.musicEnabled"));
    audio.resume();
    EXPECT_FALSE(audio.isPlaying());
}

TEST_F(AudioManagerTest, PageSwitchSuspendsAndResumesWithoutTouchingTheChoice) {
    auto audio = make();
    audio->play();
    ticks(30, 50ms);
    audio->suspend();
    ticks(20, 75ms);
    EXPECT_FALSE(audio->isPlaying());
    EXPECT_FALSE(music->playing);
    EXPECT_TRUE(audio->isMusicEnabled());
    // A second manager reads the choice from the preferences, which shows that suspend stored
    // nothing.
    EXPECT_TRUE(make()->isMusicEnabled());
    audio->resume();
    EXPECT_TRUE(audio->isPlaying());
    ticks(30, 50ms);
    EXPECT_DOUBLE_EQ(music->volume, 0.3);

    // Back before the fade-out ended: it rises again from there instead of stopping.
    audio->suspend();
    ticks(10, 75ms);
    // From 0.3 a fade-out step is 0.015, and ten of them take off 0.15.
    EXPECT_NEAR(music->volume, 0.15, 1e-9);
    audio->resume();
    // Ten more steps of the old fade-out would have stopped the player, so 20 ticks also show that
    // it was dropped.
    ticks(20, 75ms);
    EXPECT_TRUE(audio->isPlaying());
    EXPECT_TRUE(music->playing);
    EXPECT_DOUBLE_EQ(music->volume, 0.3);

    // With the music turned off by the button, returning to the page stays silent.
    audio->pause();
    ticks(20, 75ms);
    audio->resume();
    EXPECT_FALSE(audio->isPlaying());
}

} // namespace
