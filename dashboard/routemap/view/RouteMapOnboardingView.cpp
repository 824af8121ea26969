/*
 * Plays an introduction over a darkened video: lines typed out character by character, then a
 * title, a description and a start button fading in one after another. A coroutine begun by the
 * first show sets the order, raising a flag and starting a fade at each stage. Layout and painting
 * are worked out afresh from those flags, the clock and the shared typewriter state. Pressing the
 * button fades the whole view out and then calls the completion handler. The view that began the
 * typing owns the sequence, and it clears the typewriter state on completion or destruction.
 */
#include "dashboard/routemap/view/RouteMapOnboardingView.h"

#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "dashboard/routemap/media/BackgroundVideo.h"
#include "dashboard/routemap/view/TypewriterState.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace tarnwick::routemap {

using namespace std::chrono_literals;

namespace {

constexpr double kSideInset = 40;
constexpr double kSpacing = 16;
constexpr double kLineSpacing = 14;
// Floor for the typed block's height: until the wrapped lines need more than this, typing does not
// move the column.
constexpr double kTypedMinHeight = 120;
constexpr double kButtonGap = 8;
constexpr double kButtonPadX = 28;
constexpr double kButtonPadY = 10;
// How far below its final place the button starts while it fades in.
constexpr double kButtonRise = 24;

QFont makeFont(int pixels, QFont::Weight weight, QFont::StyleHint hint = QFont::SansSerif) {
    QFont font;
    font.setStyleHint(hint);
    // The style hint counts only when the font matcher cannot find the requested family, so the
    // serif case names a family as well.
    if (hint == QFont::Serif)
        font.setFamily(QStringLiteral("serif"));
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

} // namespace

RouteMapOnboardingView::RouteMapOnboardingView(RouteMapAudioManager& audio, TypewriterState& typewriter,
                                               async::Clock& clock, const QString& videoPath,
                                               std::function<void()> onComplete, QWidget* parent)
    : QWidget(parent)
    , audio_(audio)
    , typewriter_(typewriter)
    , clock_(clock)
    , onComplete_(std::move(onComplete))
    , lines_{text("routeMap.onboarding.line1"), text("routeMap.onboarding.line2"),
             text("routeMap.onboarding.line3")}
    , lineFont_(makeFont(22, QFont::Light, QFont::Serif))
    , titleFont_(makeFont(42, QFont::ExtraLight))
    , descriptionFont_(makeFont(16, QFont::Normal))
    , buttonFont_(makeFont(15, QFont::Medium)) {
    setObjectName(QStringLiteral("routeMapOnboarding"));
    titleFont_.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    // Without a path there is no player, and the background stays black.
    if (!videoPath.isEmpty()) {
        video_ = std::make_unique<BackgroundVideo>(videoPath);
        connect(video_.get(), &BackgroundVideo::frameChanged, this, qOverload<>(&QWidget::update));
    }
    // A typed character changes the typed lines only; the column grows about its centre, so the
    // new box holds the old one.
    connect(&typewriter_, &TypewriterState::changed, this, [this] {
        // The box is null once the typed lines have faded out of the layout; a change then, such
        // as a reset, repaints the whole view.
        const QRectF typed = layoutColumn().typed;
        if (typed.isNull())
            update();
        else
            update(typed.toAlignedRect().adjusted(-2, -2, 2, 2));
    });
    // Repaints while a fade runs; the fades themselves follow the clock.
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, [this] {
        // Updates before checking, so the tick that finds the fades finished still paints their
        // end state.
        update();
        if (!anyFadeRunning())
            frames_.stop();
    });
}

RouteMapOnboardingView::~RouteMapOnboardingView() {
    // Gone before the start button: stop typing and let the next introduction begin afresh.
    if (ownsSequence_) {
        // Cancelled before the reset: the sequence checks its token after each wait, so it adds no
        // more characters to the cleared state.
        sequence_.cancel();
        typewriter_.reset();
    }
    if (video_)
        video_->stop();
}

void RouteMapOnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (video_)
        video_->resume();
    // A view can be shown many times; the video resumes each time, but the sequence is started at
    // most once.
    if (sequenceStarted_)
        return;
    sequenceStarted_ = true;
    // Another introduction's sequence is under way: show its lines as they stand.
    if (typewriter_.hasStarted)
        return;
    // Marks the shared state as taken, so another introduction shown meanwhile returns at the
    // check above instead of typing into the same lines.
    typewriter_.setStarted(true);
    ownsSequence_ = true;
    audio_.play();
    // The coroutine gets a guarded pointer because it may resume after the view is gone. The clock
    // is passed as a plain pointer and must outlive the wait.
    QPointer<RouteMapOnboardingView> self(this);
    async::Clock* clock = &clock_;
    sequence_.replace(
        [self, clock](async::CancellationToken token) { return runSequence(self, clock, token); });
}

// Only the video pauses; typing and fades go on by the clock while the view is hidden.
void RouteMapOnboardingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (video_)
        video_->pause();
}

// Types the lines, then brings in the later stages. The view can be destroyed during any wait, so
// the token and the guarded pointer are checked after each one, before a member is touched.
// Counted from the start of the typed lines' fade, the title begins at 1200 ms, the description at
// 2500 ms and the button at 3800 ms, each after the previous fade has ended.
QCoro::Task<void> RouteMapOnboardingView::runSequence(QPointer<RouteMapOnboardingView> self,
                                                      async::Clock* clock, async::CancellationToken token) {
    co_await clock->sleepFor(kLinePause, token);
    if (token.isCancelled() || !self)
        co_return;
    const QStringList lines = self->lines_;
    for (int index = 0; index < lines.size(); ++index) {
        const QString line = lines[index];
        // Steps by grapheme, so a letter and its combining accent appear together. For "e", an
        // accent and "t" the boundaries are 2 and 3, giving pieces of two and one code units. The
        // finder returns -1 at the end, which stops the loop; an empty line types nothing.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
        qsizetype start = 0;
        for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
            self->typewriter_.append(index, line.mid(start, next - start));
            start = next;
            co_await clock->sleepFor(kCharacterPause, token);
            if (token.isCancelled() || !self)
                co_return;
        }
        co_await clock->sleepFor(kLinePause, token);
        if (token.isCancelled() || !self)
            co_return;
    }
    co_await clock->sleepFor(kLinePause, token);
    if (token.isCancelled() || !self)
        co_return;

    // Each stage sets its flag before starting its fade, because startFade emits stateChanged and
    // listeners should find the new stage in place.
    self->isTypingComplete_ = true;
    self->startFade(self->typedFade_, 1000ms, true);
    co_await clock->sleepFor(1200ms, token);
    if (token.isCancelled() || !self)
        co_return;
    self->showTitle_ = true;
    self->startFade(self->titleFade_, 1000ms);
    co_await clock->sleepFor(1300ms, token);
    if (token.isCancelled() || !self)
        co_return;
    self->showDescription_ = true;
    self->startFade(self->descriptionFade_, 800ms);
    co_await clock->sleepFor(1300ms, token);
    if (token.isCancelled() || !self)
        co_return;
    self->showButton_ = true;
    self->startFade(self->buttonFade_, 800ms);
}

void RouteMapOnboardingView::pressStart() {
    // Ignored before the button appears and after the first press, so the closing fade and the
    // completion run once.
    if (!showButton_ || isFadingOut_)
        return;
    isFadingOut_ = true;
    startFade(viewFade_, kFadeOut, true);
    QPointer<RouteMapOnboardingView> self(this);
    async::Clock* clock = &clock_;
    async::runDetached(completeAfterFade(self, clock), QStringLiteral("RouteMap"),
                       QStringLiteral("Onboarding close"));
}

QCoro::Task<void> RouteMapOnboardingView::completeAfterFade(QPointer<RouteMapOnboardingView> self,
                                                            async::Clock* clock) {
    co_await clock->sleepFor(kFadeOut);
    if (!self)
        co_return;
    // Ownership is given up here so that the destructor does not reset the typewriter a second
    // time, when another introduction might already be using it.
    self->ownsSequence_ = false;
    self->typewriter_.reset();
    // The handler may delete this view.
    const std::function<void()> done = self->onComplete_;
    // Called through the local copy, which survives if the handler deletes the view and its member
    // with it.
    if (done)
        done();
}

// Restarts a fade from the current clock time. Fades that overlap share the one frame timer, which
// is started only if it is idle.
void RouteMapOnboardingView::startFade(Fade& fade, std::chrono::milliseconds duration, bool easeOutOnly) {
    fade.start = clock_.now();
    fade.duration = duration;
    fade.easeOutOnly = easeOutOnly;
    Q_EMIT stateChanged();
    update();
    if (!frames_.isActive())
        frames_.start();
}

// Gives the eased share of a fade, from 0 to 1; a fade without a duration counts as finished.
// Halfway through, at 500 of 1000 ms, the in-out curve gives 0.5 and the out-only curve 0.875.
double RouteMapOnboardingView::progress(const Fade& fade) const {
    if (fade.duration.count() <= 0)
        return 1;
    const double elapsed = std::chrono::duration<double, std::milli>(clock_.now() - fade.start).count();
    const double t = std::clamp(elapsed / double(fade.duration.count()), 0.0, 1.0);
    return QEasingCurve(fade.easeOutOnly ? QEasingCurve::OutCubic : QEasingCurve::InOutCubic)
        .valueForProgress(t);
}

bool RouteMapOnboardingView::anyFadeRunning() const {
    for (const Fade* fade : {&typedFade_, &titleFade_, &descriptionFade_, &buttonFade_, &viewFade_}) {
        if (fade->duration.count() > 0 && progress(*fade) < 1)
            return true;
    }
    return false;
}

QStringList RouteMapOnboardingView::typedLines() const {
    QStringList out;
    for (const QString* line : {&typewriter_.line1, &typewriter_.line2, &typewriter_.line3}) {
        // Lines not yet begun are left out, so they take up neither height nor spacing.
        if (!line->isEmpty())
            out.append(*line);
    }
    return out;
}

// Stacks the visible items and centres them vertically. It keeps no state: painting, hit testing
// and partial updates each call it and so agree on the geometry. Items that are absent keep a null
// rectangle, which callers test for.
RouteMapOnboardingView::Column RouteMapOnboardingView::layoutColumn() const {
    const double width = std::max(0.0, double(this->width()) - 2 * kSideInset);
    const auto wrappedHeight = [width](const QFont& font, const QString& s) {
        // The box is far taller than any real text, so only the width governs wrapping.
        return double(QFontMetricsF(font)
                          .boundingRect(QRectF(0, 0, width, 1e6), Qt::AlignHCenter | Qt::TextWordWrap, s)
                          .height());
    };
    // Points at a field of the column, so the placing loop below can write each rectangle
    // directly.
    struct Item {
        QRectF* rect;
        double height;
        double gapAbove;
    };
    Column column;
    QList<Item> items;
    // The fade's progress counts only once typing is complete. The block keeps its place until it
    // has faded fully, then drops out and the rest is centred again.
    const bool typedPresent = !isTypingComplete_ || progress(typedFade_) < 1;
    if (typedPresent) {
        double height = 0;
        const QStringList lines = typedLines();
        for (const QString& line : lines)
            height += wrappedHeight(lineFont_, line);
        // Three lines add 28; the lower bound keeps an empty list from adding -14.
        height += kLineSpacing * std::max<qsizetype>(0, lines.size() - 1);
        items.append({&column.typed, std::max(kTypedMinHeight, height), 0});
    }
    if (showTitle_)
        items.append({&column.title, wrappedHeight(titleFont_, text("routeMap.onboarding.title")), 0});
    if (showDescription_)
        items.append({&column.description,
                      wrappedHeight(descriptionFont_, text("routeMap.onboarding.description")), 0});
    if (showButton_) {
        const QFontMetricsF metrics(buttonFont_);
        items.append({&column.button, metrics.height() + 2 * kButtonPadY, kButtonGap});
    }
    double total = 0;
    // With a title 50 high, a description of 20 and a button of 40, the total is 50 + 36 + 64 =
    // 150. In a view 600 high the column starts at 225, and the button spans 335 to 375.
    for (int i = 0; i < items.size(); ++i)
        total += items[i].height + items[i].gapAbove + (i > 0 ? kSpacing : 0);
    double y = (height() - total) / 2;
    for (int i = 0; i < items.size(); ++i) {
        y += items[i].gapAbove + (i > 0 ? kSpacing : 0);
        *items[i].rect = QRectF(kSideInset, y, width, items[i].height);
        y += items[i].height;
    }
    if (showButton_) {
        const double buttonWidth =
            QFontMetricsF(buttonFont_).horizontalAdvance(text("routeMap.onboarding.startNow")) +
            2 * kButtonPadX;
        // The loop gave the button the full column width; this narrows it about the same centre,
        // so a label 80 wide makes a button of 136.
        column.button = QRectF(column.button.center().x() - buttonWidth / 2, column.button.top(), buttonWidth,
                               column.button.height());
    }
    return column;
}

QRect RouteMapOnboardingView::startButtonRect() const {
    // The resting position, without the rise that painting adds. Before the button is shown the
    // rectangle is empty and contains no point, so clicks do nothing.
    return showButton_ ? layoutColumn().button.toAlignedRect() : QRect();
}

void RouteMapOnboardingView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && startButtonRect().contains(event->position().toPoint()))
        pressStart();
    QWidget::mouseReleaseEvent(event);
}

void RouteMapOnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (isFadingOut_)
        painter.setOpacity(1 - progress(viewFade_));

    // The clip covers the whole view at its own aspect ratio; what exceeds it is cut off.
    painter.fillRect(rect(), Qt::black);
    // There may be no frame to draw yet; the black fill shows until there is.
    if (video_ && !video_->currentFrame().isNull()) {
        const QImage& frame = video_->currentFrame();
        // A 1600 by 900 frame in a 1000 by 1000 view grows to about 1778 by 1000 and starts at x =
        // -389, losing equal strips left and right.
        const QSizeF covered = QSizeF(frame.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF target(QPointF((width() - covered.width()) / 2, (height() - covered.height()) / 2),
                            covered);
        painter.drawImage(target, frame);
    }
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.35 * 255)));

    const Column column = layoutColumn();
    // Setting the painter's opacity replaces the old value, so each element multiplies its own
    // fade by this base to keep the closing fade in effect.
    const double base = painter.opacity();
    if (!column.typed.isNull()) {
        painter.setOpacity(base * (isTypingComplete_ ? 1 - progress(typedFade_) : 1));
        painter.setFont(lineFont_);
        painter.setPen(QColor(255, 255, 255, int(0.85 * 255)));
        const QStringList lines = typedLines();
        double height = 0;
        for (const QString& line : lines)
            height += QFontMetricsF(lineFont_)
                          .boundingRect(QRectF(0, 0, column.typed.width(), 1e6),
                                        Qt::AlignHCenter | Qt::TextWordWrap, line)
                          .height();
        height += kLineSpacing * std::max<qsizetype>(0, lines.size() - 1);
        double y = column.typed.center().y() - height / 2;
        for (const QString& line : lines) {
            const QRectF box = QFontMetricsF(lineFont_).boundingRect(
                QRectF(0, 0, column.typed.width(), 1e6), Qt::AlignHCenter | Qt::TextWordWrap, line);
            painter.drawText(QRectF(column.typed.left(), y, column.typed.width(), box.height()),
                             Qt::AlignHCenter | Qt::TextWordWrap, line);
            y += box.height() + kLineSpacing;
        }
    }
    if (showTitle_) {
        const double p = progress(titleFade_);
        // Confines the scaling to the title; otherwise the description and button would be drawn
        // with it too.
        painter.save();
        painter.setOpacity(base * p);
        const QPointF centre = column.title.center();
        // Grows from 95% to full size, 0.975 at the midpoint; the two translations keep the
        // title's centre fixed.
        const double scale = 0.95 + 0.05 * p;
        painter.translate(centre);
        painter.scale(scale, scale);
        painter.translate(-centre);
        painter.setFont(titleFont_);
        painter.setPen(Qt::white);
        painter.drawText(column.title, Qt::AlignCenter | Qt::TextWordWrap, text("routeMap.onboarding.title"));
        painter.restore();
    }
    if (showDescription_) {
        painter.setOpacity(base * progress(descriptionFade_));
        painter.setFont(descriptionFont_);
        painter.setPen(QColor(255, 255, 255, int(0.75 * 255)));
        painter.drawText(column.description, Qt::AlignCenter | Qt::TextWordWrap,
                         text("routeMap.onboarding.description"));
    }
    if (showButton_) {
        const double p = progress(buttonFade_);
        painter.setOpacity(base * p);
        // Starts 24 pixels low, is 12 low at half progress and ends in place.
        const QRectF button = column.button.translated(0, (1 - p) * kButtonRise);
        QPainterPath outline;
        // The pen straddles its path, so half a pixel of inset keeps the 1-pixel outline inside
        // the button's rectangle.
        outline.addRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.setPen(QPen(QColor(255, 255, 255, int(0.5 * 255)), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(outline);
        painter.setFont(buttonFont_);
        painter.setPen(Qt::white);
        painter.drawText(button, Qt::AlignCenter, text("routeMap.onboarding.startNow"));
    }
}

} // namespace tarnwick::routemap

#include "moc_RouteMapOnboardingView.cpp"
