#include "dashboard/routemap/media/BackgroundVideo.h"

#include "common/log/ReportSink.h"
#include "dashboard/routemap/media/VideoFrameImage.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <utility>

namespace tarnwick::routemap {

BackgroundVideo::BackgroundVideo(const QString& path, QObject* parent)
    : QObject(parent) {
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return;
    player_ = std::make_unique<QMediaPlayer>();
    sink_ = std::make_unique<QVideoSink>();
    // No audio output: the clip is never heard.
    player_->setVideoSink(sink_.get());
    // GStreamer's sink hands each frame over while its streaming thread waits about 300 ms; when the
    // main thread is still inside this slot then, the sink fails the stream ("Internal data stream
    // error"). So the slot only keeps the frame; the conversion runs after the hand-over, once for
    // the newest frame however many arrived meanwhile.
    connect(sink_.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (failed_ || stopped_ || !frame.isValid())
            return;
        pendingFrame_ = frame;
        if (conversionQueued_)
            return;
        conversionQueued_ = true;
        QMetaObject::invokeMethod(this, &BackgroundVideo::convertPendingFrame, Qt::QueuedConnection);
    });
    connect(player_.get(), &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error error, const QString& description) {
                if (error == QMediaPlayer::NoError || failed_)
                    return;
                failed_ = true;
                log::report(
                    log::Level::Warning, "RouteMap",
                    ("Background video cannot play, showing a still frame: " + description).toStdString());
                // Nothing more will come: stop the pipeline instead of leaving it to spin.
                player_->stop();
            });
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
            if (player_->playbackRate() != kRate)
                player_->setPlaybackRate(kRate);
            break;
        case QMediaPlayer::EndOfMedia:
            if (failed_)
                break;
            ++loops_;
            player_->setPosition(0);
            player_->play();
            player_->setPlaybackRate(kRate);
            break;
        default:
            break;
        }
    });
    player_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    player_->play();
}

BackgroundVideo::~BackgroundVideo() {
    stop();
}

void BackgroundVideo::convertPendingFrame() {
    conversionQueued_ = false;
    const QVideoFrame frame = std::exchange(pendingFrame_, QVideoFrame());
    if (failed_ || !frame.isValid())
        return;
    QImage image = videoFrameImage(frame);
    if (image.isNull())
        return;
    frame_ = std::move(image);
    Q_EMIT frameChanged();
}

void BackgroundVideo::stop() {
    if (!player_)
        return;
    stopped_ = true;
    pendingFrame_ = QVideoFrame();
    player_->pause();
    player_->setVideoSink(nullptr);
}

void BackgroundVideo::pause() {
    if (player_ && !stopped_ && !failed_)
        player_->pause();
}

void BackgroundVideo::resume() {
    if (!player_ || stopped_ || failed_ || player_->playbackState() == QMediaPlayer::PlayingState)
        return;
    player_->play();
    player_->setPlaybackRate(kRate);
}

} // namespace tarnwick::routemap

#include "moc_BackgroundVideo.cpp"
