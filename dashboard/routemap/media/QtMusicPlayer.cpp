/*
 * Plays one local music file in an endless loop, building the Qt player and its audio output only
 * when first needed. Until then the volume lives in a plain number, which is handed to the output
 * when it is made; afterwards the output's own value is the one reported.
 */
#include "dashboard/routemap/media/QtMusicPlayer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace tarnwick::routemap {

QtMusicPlayer::QtMusicPlayer(QString path)
    : path_(std::move(path)) {}

QtMusicPlayer::~QtMusicPlayer() {
    // The output is declared after the player and so destroyed first; stopping here ends playback
    // while both still exist.
    if (player_)
        player_->stop();
}

std::unique_ptr<QtMusicPlayer> QtMusicPlayer::open(const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return nullptr;
    return std::unique_ptr<QtMusicPlayer>(new QtMusicPlayer(file.absoluteFilePath()));
}

QMediaPlayer& QtMusicPlayer::mediaPlayer() {
    // Order matters for the volume: it is set before the source, so the track does not start at
    // the output's default loudness.
    if (!player_) {
        output_ = std::make_unique<QAudioOutput>();
        output_->setVolume(static_cast<float>(volume_));
        player_ = std::make_unique<QMediaPlayer>();
        player_->setAudioOutput(output_.get());
        player_->setLoops(QMediaPlayer::Infinite);
        player_->setSource(QUrl::fromLocalFile(path_));
    }
    return *player_;
}

void QtMusicPlayer::play() {
    mediaPlayer().play();
}

void QtMusicPlayer::pause() {
    if (player_)
        player_->pause();
}

double QtMusicPlayer::volume() const {
    return output_ ? output_->volume() : volume_;
}

void QtMusicPlayer::setVolume(double volume) {
    volume_ = volume;
    if (output_)
        output_->setVolume(static_cast<float>(volume));
}

} // namespace tarnwick::routemap
