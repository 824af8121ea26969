#include "dashboard/routemap/media/BackgroundVideo.h"

#include "common/log/ReportSink.h"
#include "dashboard/routemap/media/VideoFrameImage.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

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
    connect(sink_.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
        if (failed_ || !frame.isValid())
            return;
        QImage image = videoFrameImage(frame);
        if (image.isNull())
            return;
        frame_ = std::move(image);
        Q_EMIT frameChanged();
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

void BackgroundVideo::stop() {
    if (!player_)
        return;
    stopped_ = true;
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
