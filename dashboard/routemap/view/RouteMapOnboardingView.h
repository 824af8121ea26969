#pragma once
// The route map's first-run introduction: three lines typed one character at a time over the
// dimmed background clip while the music starts, then a title, a description and a start button.
// The button fades the view out and calls `onComplete` 0.8 s later. Every step runs on the
// injected Clock; a view removed before its sequence ends stops it and clears the shared typing
// state, so the next introduction types from the start.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QFont>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick::routemap {

class BackgroundVideo;
class RouteMapAudioManager;
class TypewriterState;

class RouteMapOnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCharacterPause{80};
    static constexpr std::chrono::milliseconds kLinePause{2000};
    static constexpr std::chrono::milliseconds kFadeOut{800};

    // `videoPath` empty: no background clip (black under the dim layer).
    RouteMapOnboardingView(RouteMapAudioManager& audio, TypewriterState& typewriter, async::Clock& clock,
                           const QString& videoPath, std::function<void()> onComplete,
                           QWidget* parent = nullptr);
    ~RouteMapOnboardingView() override;

    // The texts to type; the interface language's three lines unless replaced before showing.
    void setLines(QStringList lines) { lines_ = std::move(lines); }
    const QStringList& lines() const { return lines_; }

    bool isTypingComplete() const { return isTypingComplete_; }
    bool showsTitle() const { return showTitle_; }
    bool showsDescription() const { return showDescription_; }
    bool showsButton() const { return showButton_; }
    bool isFadingOut() const { return isFadingOut_; }
    BackgroundVideo* video() const { return video_.get(); }

    // Where the start button is drawn (empty while it is not shown).
    QRect startButtonRect() const;
    // The start button's action; does nothing before the button is shown or after a press.
    void pressStart();

Q_SIGNALS:
    // A flag changed.
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    // The video pauses while the view is hidden (another page, a minimised window).
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Fade {
        async::Clock::TimePoint start{};
        std::chrono::milliseconds duration{0};
        bool easeOutOnly = false;
    };
    struct Column {
        QRectF typed, title, description, button;
    };

    static QCoro::Task<void> runSequence(QPointer<RouteMapOnboardingView> self, async::Clock* clock,
                                         async::CancellationToken token);
    static QCoro::Task<void> completeAfterFade(QPointer<RouteMapOnboardingView> self, async::Clock* clock);
    void startFade(Fade& fade, std::chrono::milliseconds duration, bool easeOutOnly = false);
    double progress(const Fade& fade) const;
    bool anyFadeRunning() const;
    Column layoutColumn() const;
    QStringList typedLines() const;

    RouteMapAudioManager& audio_;
    TypewriterState& typewriter_;
    async::Clock& clock_;
    std::function<void()> onComplete_;
    std::unique_ptr<BackgroundVideo> video_;
    QStringList lines_;
    async::TaskSlot sequence_;
    bool ownsSequence_ = false;
    bool sequenceStarted_ = false;
    bool isTypingComplete_ = false;
    bool showTitle_ = false;
    bool showDescription_ = false;
    bool showButton_ = false;
    bool isFadingOut_ = false;
    Fade typedFade_, titleFade_, descriptionFade_, buttonFade_, viewFade_;
    QTimer frames_;
    QFont lineFont_, titleFont_, descriptionFont_, buttonFont_;
};

} // namespace tarnwick::routemap
