#pragma once
// The introduction's background: the clip played muted and endlessly at 0.8 × speed into a video
// sink, its frames handed out as images converted on the CPU. The rate is set once the media has
// loaded and again after each restart, because GStreamer forgets a rate set before that. When
// playback fails the last frame stays as a still, and the error is logged once.

#include <QImage>
#include <QObject>
#include <QString>
#include <QVideoFrame>

#include <memory>

class QMediaPlayer;
class QVideoSink;

namespace tarnwick::routemap {

class BackgroundVideo : public QObject {
    Q_OBJECT
public:
    static constexpr double kRate = 0.8;

    // Starts playing `path` at once; a missing file plays nothing and gives no frames.
    explicit BackgroundVideo(const QString& path, QObject* parent = nullptr);
    ~BackgroundVideo() override;

    bool hasMedia() const { return player_ != nullptr; }
    const QImage& currentFrame() const { return frame_; }
    // How often the clip has started over.
    int loopCount() const { return loops_; }
    // Playback failed; the last frame (if any) is all there is.
    bool hasFailed() const { return failed_; }
    QMediaPlayer* mediaPlayer() const { return player_.get(); }
    // Pauses and detaches the sink; nothing plays afterwards.
    void stop();
    // Holds the clip where it is while nobody sees it, and plays on; neither undoes stop() or a
    // failure.
    void pause();
    void resume();

Q_SIGNALS:
    void frameChanged();

private:
    void convertPendingFrame();

    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QVideoSink> sink_;
    // The newest frame the sink delivered, not yet converted.
    QVideoFrame pendingFrame_;
    bool conversionQueued_ = false;
    QImage frame_;
    int loops_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
};

} // namespace tarnwick::routemap
