#pragma once
// The music track in a looping QMediaPlayer with its own audio output, made on the first play:
// the media back end takes long to start, and most starts of the dashboard play no music.

#include "dashboard/routemap/RouteMapAudioManager.h"

#include <QString>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace tarnwick::routemap {

class QtMusicPlayer final : public MusicPlayer {
public:
    // None when the file is missing or unreadable, so the music button does nothing.
    static std::unique_ptr<QtMusicPlayer> open(const QString& path);
    ~QtMusicPlayer() override;

    void play() override;
    void pause() override;
    double volume() const override;
    void setVolume(double volume) override;

    // Whether the media player has been made yet.
    bool isLoaded() const { return player_ != nullptr; }
    // Makes it if need be.
    QMediaPlayer& mediaPlayer();

private:
    explicit QtMusicPlayer(QString path);
    QString path_;
    double volume_ = 0;
    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QAudioOutput> output_;
};

} // namespace tarnwick::routemap
