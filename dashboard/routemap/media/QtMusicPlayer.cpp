#include "dashboard/routemap/media/QtMusicPlayer.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace tarnwick::routemap {

QtMusicPlayer::QtMusicPlayer()
    : player_(std::make_unique<QMediaPlayer>())
    , output_(std::make_unique<QAudioOutput>()) {
    player_->setAudioOutput(output_.get());
    player_->setLoops(QMediaPlayer::Infinite);
    output_->setVolume(0);
}

QtMusicPlayer::~QtMusicPlayer() {
    player_->stop();
}

std::unique_ptr<QtMusicPlayer> QtMusicPlayer::open(const QString& path) {
    const QFileInfo file(path);
    if (!file.isFile() || !file.isReadable())
        return nullptr;
    std::unique_ptr<QtMusicPlayer> player(new QtMusicPlayer());
    player->player_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    return player;
}

void QtMusicPlayer::play() {
    player_->play();
}

void QtMusicPlayer::pause() {
    player_->pause();
}

double QtMusicPlayer::volume() const {
    return output_->volume();
}

void QtMusicPlayer::setVolume(double volume) {
    output_->setVolume(static_cast<float>(volume));
}

} // namespace tarnwick::routemap
