// The committed media play through Qt Multimedia as the route map uses them.
#include "dashboard/routemap/media/BackgroundVideo.h"
#include "dashboard/routemap/media/QtMusicPlayer.h"

#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tarnwick::routemap;

namespace {

const QString kMusic = QStringLiteral(TARNWICK_MEDIA_DIR "/RouteMapBGM.m4a");
const QString kVideo = QStringLiteral(TARNWICK_MEDIA_DIR "/RouteMapBG.mp4");

TEST(RouteMapMedia, MusicLoadsWithItsLength) {
    std::unique_ptr<QtMusicPlayer> music = QtMusicPlayer::open(kMusic);
    ASSERT_TRUE(music);
    QMediaPlayer& player = music->mediaPlayer();
    QTRY_VERIFY_WITH_TIMEOUT(player.duration() > 0 || player.error() != QMediaPlayer::NoError, 10000);
    ASSERT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
    EXPECT_NEAR(player.duration(), 24000, 100);
    EXPECT_EQ(player.loops(), QMediaPlayer::Infinite);
    music->setVolume(0.3);
    EXPECT_NEAR(music->volume(), 0.3, 1e-6);
    EXPECT_FALSE(QtMusicPlayer::open(QStringLiteral(TARNWICK_MEDIA_DIR "/missing.m4a")));
}

TEST(RouteMapMedia, VideoPlaysMutedAtFourFifthsSpeedAlsoAfterALoop) {
    BackgroundVideo video(kVideo);
    ASSERT_TRUE(video.hasMedia());
    QMediaPlayer& player = *video.mediaPlayer();
    EXPECT_EQ(player.audioOutput(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!video.currentFrame().isNull() || player.error() != QMediaPlayer::NoError,
                             10000);
    ASSERT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(player.duration() > 0, 10000);
    EXPECT_NEAR(player.duration(), 12000, 100);
    EXPECT_EQ(video.currentFrame().size(), QSize(960, 540));

    // Near the end, so the clip starts over within the test.
    player.setPosition(11000);
    QTRY_VERIFY_WITH_TIMEOUT(video.loopCount() >= 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(player.position() > 200, 5000);
    EXPECT_DOUBLE_EQ(player.playbackRate(), 0.8);
    // Measured over two seconds of the second pass: the clip advances 0.8 s per second.
    const qint64 startPosition = player.position();
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::qWait(2000);
    const double rate = double(player.position() - startPosition) / double(elapsed.elapsed());
    EXPECT_NEAR(rate, 0.8, 0.12);

    video.stop();
    EXPECT_EQ(player.videoSink(), nullptr);
    EXPECT_NE(player.playbackState(), QMediaPlayer::PlayingState);

    BackgroundVideo none(QStringLiteral(TARNWICK_MEDIA_DIR "/missing.mp4"));
    EXPECT_FALSE(none.hasMedia());
}

} // namespace
