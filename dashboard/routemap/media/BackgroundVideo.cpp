#include "dashboard/routemap/media/BackgroundVideo.h"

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
        if (!frame.isValid())
            return;
        frame_ = frame.toImage();
        Q_EMIT frameChanged();
    });
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
            if (player_->playbackRate() != kRate)
                player_->setPlaybackRate(kRate);
            break;
        case QMediaPlayer::EndOfMedia:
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
    player_->pause();
    player_->setVideoSink(nullptr);
}

} // namespace tarnwick::routemap
