/*
 * Runs the introduction view on a manual clock and checks when each line, the title, the
 * description and the button appear, and when the completion handler runs. The view types into a
 * TypewriterState that outlives it and that also records whether a sequence has started, which
 * decides if a new view types or only shows what is there. Music goes through an audio manager
 * with a fake player. The clip tests wait in real time for a QMediaPlayer, while the typing still
 * moves only with the manual clock.
 */
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "dashboard/routemap/media/BackgroundVideo.h"
#include "dashboard/routemap/view/RouteMapOnboardingView.h"
#include "dashboard/routemap/view/TypewriterState.h"

#include "tests/dashboard/routemap/FakeMusicPlayer.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TempDir.h"

#include <QMediaPlayer>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::routemap;
using namespace std::chrono_literals;

namespace {

class OnboardingTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The settings, the music state and the clock are passed to the audio manager's constructor,
    // so they must stay declared above it. The views are locals of the tests and go before any of
    // these members.
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    async::ManualClock clock;
    std::shared_ptr<fakes::FakeMusicState> music = std::make_shared<fakes::FakeMusicState>();
    RouteMapAudioManager audio{settings, std::make_unique<fakes::FakeMusicPlayer>(music), clock};
    TypewriterState typewriter;
    int completions = 0;
    std::chrono::milliseconds elapsed{0};

    std::unique_ptr<RouteMapOnboardingView> make(QString videoPath = {}) {
        auto view = std::make_unique<RouteMapOnboardingView>(audio, typewriter, clock, videoPath,
                                                             [this] { ++completions; });
        view->resize(900, 600);
        return view;
    }
    // Moves the clock to `at` since the view was shown.
    void at(std::chrono::milliseconds when) {
        // Time only moves forward and counts from the start of the test, whichever view is shown.
        // A failed ASSERT leaves this method alone; the calling test runs on.
        ASSERT_GE(when, elapsed);
        clock.advance(when - elapsed);
        elapsed = when;
    }
};

TEST_F(OnboardingTest, TypesThreeLinesThenRevealsTitleDescriptionAndButton) {
    auto view = make();
    view->setLines({"0123456789", "abcdefghijkl", "ABCDEFGH"});
    EXPECT_FALSE(audio.isPlaying());
    view->show();
    // The music starts with the typing, not with the view.
    EXPECT_TRUE(audio.isPlaying());
    EXPECT_TRUE(typewriter.hasStarted);

    struct Moment {
        int ms;
        int line1, line2, line3;
    };
    // Each character takes 80 ms and each line is followed by a pause of 2000 ms. The first
    // character comes at 2000 and the tenth at 2000 + 9 * 80 = 2720; the line ends at 2800, so the
    // second starts at 4800. In the same way 4800 + 11 * 80 = 5680 and 7760 + 7 * 80 = 8320.
    for (const Moment& m :
         {Moment{1999, 0, 0, 0}, Moment{2000, 1, 0, 0}, Moment{2719, 9, 0, 0}, Moment{2720, 10, 0, 0},
          Moment{4799, 10, 0, 0}, Moment{4800, 10, 1, 0}, Moment{5679, 10, 11, 0}, Moment{5680, 10, 12, 0},
          Moment{7760, 10, 12, 1}, Moment{8319, 10, 12, 7}, Moment{8320, 10, 12, 8}}) {
        at(std::chrono::milliseconds(m.ms));
        SCOPED_TRACE(m.ms);
        EXPECT_EQ(typewriter.line1.size(), m.line1);
        EXPECT_EQ(typewriter.line2.size(), m.line2);
        EXPECT_EQ(typewriter.line3.size(), m.line3);
    }
    // The third line ends at 8400 and typing counts as complete 4000 ms later. The title follows
    // after 1200 ms, the description after 1300 more and the button after another 1300.
    at(12399ms);
    EXPECT_FALSE(view->isTypingComplete());
    at(12400ms);
    EXPECT_TRUE(view->isTypingComplete());
    at(13599ms);
    EXPECT_FALSE(view->showsTitle());
    at(13600ms);
    EXPECT_TRUE(view->showsTitle());
    at(14899ms);
    EXPECT_FALSE(view->showsDescription());
    at(14900ms);
    EXPECT_TRUE(view->showsDescription());
    // Before the button is there, pressing does nothing.
    view->pressStart();
    EXPECT_FALSE(view->isFadingOut());
    at(16199ms);
    EXPECT_FALSE(view->showsButton());
    at(16200ms);
    EXPECT_TRUE(view->showsButton());
    EXPECT_FALSE(view->startButtonRect().isEmpty());

    // A click on the drawn button presses it; the handler runs once, 0.8 s later.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, view->startButtonRect().center());
    EXPECT_TRUE(view->isFadingOut());
    // A second press during the fade must neither restart it nor run the handler twice.
    view->pressStart();
    at(16999ms);
    EXPECT_EQ(completions, 0);
    at(17000ms);
    EXPECT_EQ(completions, 1);
    // Finishing also clears the shared state, so a later view finds no sequence running.
    EXPECT_TRUE(typewriter.line1.isEmpty());
    EXPECT_FALSE(typewriter.hasStarted);
    at(20000ms);
    EXPECT_EQ(completions, 1);
}

TEST_F(OnboardingTest, EmptyAndExtraLinesOnlyTakeTheirPauses) {
    auto view = make();
    // "ab" ends at 2160, the empty line has its turn at 4160 and takes no typing time, and "c"
    // comes at 6160. The fourth line never replaces "c" in line3, yet its two characters and its
    // pause still count: 8240 + 160 + 4000 = 12400.
    view->setLines({"ab", "", "c", "dd"});
    view->show();
    at(8240ms);
    EXPECT_EQ(typewriter.line1, "ab");
    EXPECT_EQ(typewriter.line2, "");
    EXPECT_EQ(typewriter.line3, "c");
    at(12399ms);
    EXPECT_FALSE(view->isTypingComplete());
    EXPECT_EQ(typewriter.line3, "c");
    at(12400ms);
    EXPECT_TRUE(view->isTypingComplete());

    // Characters are whole graphemes: a flag and a combined letter are typed in one step each.
    TypewriterState other;
    auto second = std::make_unique<RouteMapOnboardingView>(audio, other, clock, QString(), [] {});
    // The flag is four UTF-16 units and the accented letter two, so typing by QChar would show
    // broken halves on the way.
    second->setLines({QStringLiteral("\U0001F1EF\U0001F1F5e\u0301")});
    second->show();
    // Advanced directly, because `at` counts from the start of the test and this view was shown
    // later.
    clock.advance(2000ms);
    EXPECT_EQ(other.line1, QStringLiteral("\U0001F1EF\U0001F1F5"));
    clock.advance(80ms);
    EXPECT_EQ(other.line1, QStringLiteral("\U0001F1EF\U0001F1F5e\u0301"));
}

TEST_F(OnboardingTest, AViewRemovedMidwayLetsTheNextOneTypeFromTheStart) {
    auto first = make();
    first->setLines({"0123456789", "abcdefghijkl", "ABCDEFGH"});
    first->show();
    at(5000ms);
    EXPECT_EQ(typewriter.line1.size(), 10);
    first.reset();
    EXPECT_FALSE(typewriter.hasStarted);
    EXPECT_TRUE(typewriter.line1.isEmpty());
    // The second line would have been typed by now; it stays empty because the sequence ended with
    // its view.
    at(9000ms);
    EXPECT_TRUE(typewriter.line2.isEmpty());

    auto second = make();
    second->setLines({"0123456789", "abcdefghijkl", "ABCDEFGH"});
    second->show();
    EXPECT_TRUE(typewriter.hasStarted);
    // The second view was shown at 9000, so its first character is due at 9000 + 2000 and its
    // button at 9000 + 16200 = 25200.
    at(11000ms);
    EXPECT_EQ(typewriter.line1.size(), 1);
    at(25200ms);
    EXPECT_TRUE(second->showsButton());
}

TEST_F(OnboardingTest, AnotherIntroductionsSequenceIsShownAsItStands) {
    // Plays the part of another view that is already typing. A view that finds the state started
    // does not type, start the music or bring up the button, even long after its own timeline
    // would have ended.
    typewriter.setStarted(true);
    typewriter.append(0, QStringLiteral("typed"));
    auto view = make();
    view->show();
    at(20000ms);
    EXPECT_EQ(typewriter.line1, "typed");
    EXPECT_FALSE(view->showsButton());
    EXPECT_FALSE(audio.isPlaying());
    // Not its sequence: removing it leaves the state alone.
    view.reset();
    EXPECT_TRUE(typewriter.hasStarted);
}

TEST_F(OnboardingTest, TheClipPausesWhileTheViewIsHiddenOrTheWindowMinimised) {
    auto view = make(QStringLiteral(TARNWICK_TEST_RESOURCES_DIR "/media/RouteMapBG.mp4"));
    view->show();
    ASSERT_TRUE(view->video() && view->video()->hasMedia());
    QMediaPlayer& player = *view->video()->mediaPlayer();
    // The player changes state on its own time, not on the manual clock, so each state is waited
    // for instead of read once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.playbackState() == QMediaPlayer::PlayingState; }, 10000));
    view->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.playbackState() == QMediaPlayer::PausedState; }, 5000));
    view->setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.playbackState() == QMediaPlayer::PlayingState; }, 5000));
    view->hide();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.playbackState() == QMediaPlayer::PausedState; }, 5000));
}

TEST_F(OnboardingTest, TypingThenReadyOverTheClip) {
    // Set before the view is made, so that it holds for everything the view loads. It stays set
    // for the rest of the process.
    qputenv("TARNWICK_RESOURCES_DIR", QByteArray(TARNWICK_TEST_RESOURCES_DIR));
    auto view = make(QStringLiteral(TARNWICK_TEST_RESOURCES_DIR "/media/RouteMapBG.mp4"));
    view->resize(1100, 640);
    view->show();
    ASSERT_TRUE(view->video() && view->video()->hasMedia());
    // Without a decoded frame the screenshots would be taken before the clip has a picture to
    // show.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->video()->currentFrame().isNull(); }, 15000));
    at(5000ms);
    ASSERT_TRUE(test::saveScreenshot(view->grab(), "routemap-introduction-typing.png"));
    // The interface language's lines are longer than the timeline's example.
    at(40000ms);
    ASSERT_TRUE(view->showsButton());
    ASSERT_TRUE(test::saveScreenshot(view->grab(), "routemap-introduction-ready.png"));
}

} // namespace
