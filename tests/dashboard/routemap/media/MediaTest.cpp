// The committed media play through Qt Multimedia as the route map uses them.
#include "common/log/ReportSink.h"
#include "dashboard/routemap/media/BackgroundVideo.h"
#include "dashboard/routemap/media/QtMusicPlayer.h"
#include "dashboard/routemap/media/VideoFrameImage.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QMediaPlayer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace tarnwick::routemap;

namespace {

const QString kMusic = QStringLiteral(TARNWICK_MEDIA_DIR "/RouteMapBGM.m4a");
const QString kVideo = QStringLiteral(TARNWICK_MEDIA_DIR "/RouteMapBG.mp4");

TEST(RouteMapMedia, MusicLoadsWithItsLength) {
    std::unique_ptr<QtMusicPlayer> music = QtMusicPlayer::open(kMusic);
    ASSERT_TRUE(music);
    // Nothing of the media back end until the music is wanted; the volume waits for it.
    music->setVolume(0.2);
    music->pause();
    EXPECT_NEAR(music->volume(), 0.2, 1e-6);
    EXPECT_FALSE(music->isLoaded());
    QMediaPlayer& player = music->mediaPlayer();
    EXPECT_TRUE(music->isLoaded());
    EXPECT_NEAR(music->volume(), 0.2, 1e-6);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return player.duration() > 0 || player.error() != QMediaPlayer::NoError; }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !video.currentFrame().isNull() || player.error() != QMediaPlayer::NoError; }, 10000));
    ASSERT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.duration() > 0; }, 10000));
    EXPECT_NEAR(player.duration(), 12000, 100);
    EXPECT_EQ(video.currentFrame().size(), QSize(480, 270));

    // Near the end, so the clip starts over within the test.
    player.setPosition(11000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return video.loopCount() >= 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() > 200; }, 5000));
    EXPECT_DOUBLE_EQ(player.playbackRate(), 0.8);
    // The clip advances 0.8 s per second of the second pass. Each position is read between two
    // clock readings, so a main thread held up by a loaded machine widens the range of rates the
    // readings allow instead of skewing one figure; a reading held up for long is taken again. The
    // range must meet 0.8 ± 0.1 and, over four seconds, stays clear of the faults it tells apart
    // (the rate lost at the loop: 1.0; applied twice: 0.64).
    struct Reading {
        qint64 position = 0;
        std::chrono::steady_clock::time_point before, after;
    };
    const auto read = [&player] {
        Reading reading;
        for (int attempt = 0; attempt < 50; ++attempt) {
            reading.before = std::chrono::steady_clock::now();
            reading.position = player.position();
            reading.after = std::chrono::steady_clock::now();
            if (reading.after - reading.before < std::chrono::milliseconds(20))
                break;
        }
        return reading;
    };
    const auto ms = [](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    bool measured = false;
    // A pass the measurement ran into the end of is measured again on the next pass.
    for (int pass = 0; pass < 3 && !measured; ++pass) {
        const int loopsBefore = video.loopCount();
        const Reading start = read();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::chrono::steady_clock::now() - start.after >= std::chrono::seconds(4); },
            20000));
        const Reading end = read();
        ASSERT_FALSE(video.hasFailed()) << player.errorString().toStdString();
        if (video.loopCount() != loopsBefore) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return player.position() > 200; }, 5000));
            continue;
        }
        measured = true;
        const double advance = double(end.position - start.position);
        const double lowest = advance / ms(end.after - start.before);
        const double highest = advance / ms(end.before - start.after);
        EXPECT_GT(highest, 0.7) << "the rate lies between " << lowest << " and " << highest;
        EXPECT_LT(lowest, 0.9) << "the rate lies between " << lowest << " and " << highest;
    }
    EXPECT_TRUE(measured) << "every measurement ran into the end of the clip";

    video.stop();
    EXPECT_EQ(player.videoSink(), nullptr);
    EXPECT_NE(player.playbackState(), QMediaPlayer::PlayingState);

    BackgroundVideo none(QStringLiteral(TARNWICK_MEDIA_DIR "/missing.mp4"));
    EXPECT_FALSE(none.hasMedia());
}

// GStreamer's sink fails the stream when the main thread holds a frame's hand-over for more than
// about 300 ms: a main thread busy with whatever frameChanged starts must not end the video.
TEST(RouteMapMedia, VideoPlaysOnWhenTheMainThreadIsHeldUpByAFrame) {
    BackgroundVideo video(kVideo);
    ASSERT_TRUE(video.hasMedia());
    QMediaPlayer& player = *video.mediaPlayer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !video.currentFrame().isNull() || video.hasFailed(); }, 10000));
    ASSERT_FALSE(video.hasFailed()) << player.errorString().toStdString();
    int frames = 0;
    QObject::connect(&video, &BackgroundVideo::frameChanged, [&frames] {
        // Stands for a busy main thread, twice the sink's patience.
        if (frames++ == 0)
            QThread::msleep(600);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 10 || video.hasFailed(); }, 15000));
    EXPECT_FALSE(video.hasFailed()) << player.errorString().toStdString();
    EXPECT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
    EXPECT_EQ(player.playbackState(), QMediaPlayer::PlayingState);
}

// The media are encoded for GStreamer's own decoders: its FFmpeg plugin would map FFmpeg's whole
// tree of libraries (some 40 MB resident) into the dashboard.
TEST(RouteMapMedia, PlayWithoutTheFfmpegPlugin) {
    const auto mapped = [](const char* library) {
        QFile maps(QStringLiteral("/proc/self/maps"));
        return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
    };
    ASSERT_FALSE(mapped("libgstlibav"));
    std::unique_ptr<QtMusicPlayer> music = QtMusicPlayer::open(kMusic);
    ASSERT_TRUE(music);
    music->setVolume(0);
    QMediaPlayer& player = music->mediaPlayer();
    music->play();
    BackgroundVideo video(kVideo);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return player.duration() > 0 || player.error() != QMediaPlayer::NoError; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !video.currentFrame().isNull() || video.hasFailed(); }, 10000));
    ASSERT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
    ASSERT_FALSE(video.hasFailed());
    EXPECT_FALSE(mapped("libgstlibav"));
    EXPECT_FALSE(mapped("libavcodec"));
}

// Two columns of 2 × 2 pixels: white on the left, pure red (BT.601) on the right.
QVideoFrame yuvFrame(QVideoFrameFormat::PixelFormat format) {
    QVideoFrame frame(QVideoFrameFormat(QSize(4, 2), format));
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    const uchar y[2] = {235, 81};
    const uchar u[2] = {128, 90};
    const uchar v[2] = {128, 240};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column)
            frame.bits(0)[row * frame.bytesPerLine(0) + column] = y[column / 2];
    }
    for (int half = 0; half < 2; ++half) {
        switch (format) {
        case QVideoFrameFormat::Format_YUV420P:
            frame.bits(1)[half] = u[half];
            frame.bits(2)[half] = v[half];
            break;
        case QVideoFrameFormat::Format_YV12:
            frame.bits(1)[half] = v[half];
            frame.bits(2)[half] = u[half];
            break;
        case QVideoFrameFormat::Format_NV12:
            frame.bits(1)[2 * half] = u[half];
            frame.bits(1)[2 * half + 1] = v[half];
            break;
        default:
            frame.bits(1)[2 * half] = v[half];
            frame.bits(1)[2 * half + 1] = u[half];
            break;
        }
    }
    frame.unmap();
    return frame;
}

void expectNear(QRgb actual, QRgb expected, const char* what) {
    EXPECT_NEAR(qRed(actual), qRed(expected), 3) << what;
    EXPECT_NEAR(qGreen(actual), qGreen(expected), 3) << what;
    EXPECT_NEAR(qBlue(actual), qBlue(expected), 3) << what;
}

TEST(RouteMapMedia, FramesBecomeImagesOnTheProcessor) {
    const std::pair<QVideoFrameFormat::PixelFormat, const char*> formats[] = {
        {QVideoFrameFormat::Format_YUV420P, "I420"},
        {QVideoFrameFormat::Format_YV12, "YV12"},
        {QVideoFrameFormat::Format_NV12, "NV12"},
        {QVideoFrameFormat::Format_NV21, "NV21"},
    };
    for (const auto& [format, name] : formats) {
        const QImage image = videoFrameImage(yuvFrame(format));
        ASSERT_EQ(image.size(), QSize(4, 2)) << name;
        for (int row = 0; row < 2; ++row) {
            expectNear(image.pixel(0, row), qRgb(255, 255, 255), name);
            expectNear(image.pixel(3, row), qRgb(255, 0, 0), name);
        }
    }

    // Blue, green, red, padding in memory: 32-bit 0xffRRGGBB on this little-endian machine.
    QVideoFrame rgb(QVideoFrameFormat(QSize(2, 1), QVideoFrameFormat::Format_BGRX8888));
    ASSERT_TRUE(rgb.map(QVideoFrame::WriteOnly));
    const quint32 pixels[2] = {0xff102030u, 0xff405060u};
    std::memcpy(rgb.bits(0), pixels, sizeof pixels);
    rgb.unmap();
    const QImage fromRgb = videoFrameImage(rgb);
    ASSERT_EQ(fromRgb.size(), QSize(2, 1));
    EXPECT_EQ(fromRgb.pixel(1, 0), qRgb(0x40, 0x50, 0x60));

    EXPECT_TRUE(videoFrameImage(QVideoFrame()).isNull());
    EXPECT_TRUE(videoFrameImage(QVideoFrame(QVideoFrameFormat(QSize(2, 2), QVideoFrameFormat::Format_Jpeg)))
                    .isNull());
}

TEST(RouteMapMedia, AVideoThatCannotPlayIsLoggedOnceAndStops) {
    QStringList lines;
    tarnwick::log::installReportSink(
        [&lines](tarnwick::log::Level, std::string_view category, std::string_view message) {
            lines << QString::fromUtf8(category.data(), qsizetype(category.size())) + ": " +
                         QString::fromUtf8(message.data(), qsizetype(message.size()));
        });
    // Also when an assertion ends the test, the sink must not outlive the list it fills.
    const auto sinkReset = qScopeGuard([] { tarnwick::log::installReportSink({}); });
    tarnwick::test::TempDir dir;
    const QString broken = dir.filePath("RouteMapBG.mp4");
    // Nothing a media type can be found in. (A file type box followed by junk is not used: once an
    // earlier player has warmed the back end up, Qt 6.4 loses the demuxer's error now and then and
    // the player stays loading without a word.)
    tarnwick::test::TempDir::writeFile(broken, QByteArray(4096, '\x7f'));
    BackgroundVideo video(broken);
    ASSERT_TRUE(video.hasMedia());
    ASSERT_TRUE(QTest::qWaitFor([&] { return video.hasFailed(); }, 10000));
    EXPECT_TRUE(video.currentFrame().isNull());
    EXPECT_NE(video.mediaPlayer()->playbackState(), QMediaPlayer::PlayingState);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("RouteMap: Background video cannot play")) << lines[0].toStdString();
}

} // namespace
