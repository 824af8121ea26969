/*
 * Drives a label that either jumps to its value or counts up to it in a coroutine. Both appear()
 * and setValue() choose by asking the shared key set, and they mark the key before the count-up
 * starts, so one that is cut short is not repeated. Each start or stop raises generation_, and
 * after a sleep the coroutine ends if its own number is no longer the current one.
 */
#include "dashboard/overview/AnimatedCounter.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard::overview {

using namespace std::chrono_literals;

AnimationStateManager& AnimationStateManager::shared() {
    static AnimationStateManager manager;
    return manager;
}

CounterTiming CounterTiming::integer(std::chrono::milliseconds duration,
                                     std::chrono::milliseconds startDelay) {
    return {duration, startDelay, startDelay > 0ms ? 300ms : 0ms};
}

CounterTiming CounterTiming::int64(std::chrono::milliseconds duration) {
    return {duration, 1000ms, 300ms};
}

std::int64_t countUpValue(std::int64_t target, double progress) {
    const double p = std::clamp(progress, 0.0, 1.0);
    // Halfway through (p = 0.5) a target of 1000 gives 1 - 0.125 = 0.875, so 875 is shown: fast at
    // first, slow at the end.
    const double eased = 1.0 - std::pow(1.0 - p, 3.0);
    return static_cast<std::int64_t>(eased * static_cast<double>(target));
}

AnimatedCounter::AnimatedCounter(QString key, CounterTiming timing, Formatter formatter, async::Clock& clock,
                                 AnimationStateManager& animations, QWidget* parent)
    : QLabel(parent)
    , key_(std::move(key))
    , timing_(timing)
    , formatter_(std::move(formatter))
    , clock_(clock)
    , animations_(animations) {
    setTextFormat(Qt::PlainText);
    setDisplay(0);
}

AnimatedCounter::~AnimatedCounter() {
    lifetime_.cancel();
}

void AnimatedCounter::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    // Show events come again whenever the widget is hidden and shown; only the first one counts.
    if (!appeared_)
        appear();
}

void AnimatedCounter::appear() {
    appeared_ = true;
    if (value_ > 0 && !animations_.contains(key_)) {
        animations_.insert(key_);
        counting_ = true;
        countUp(QPointer<AnimatedCounter>(this), lifetime_, ++generation_, timing_.firstWait, value_);
        return;
    }
    setDisplay(value_);
}

void AnimatedCounter::setValue(std::int64_t value) {
    if (value == value_)
        return;
    // Stored even before the first showing, because appear() reads it then.
    value_ = value;
    // The size hints are computed from value_, so the layout has to ask for them again.
    updateGeometry();
    if (!appeared_)
        return;
    // Whatever was pending ends here: it would finish on the old number.
    stopCounting();
    // A zero or negative value does not use up the key, so a later positive one can still count
    // up.
    if (value <= 0 || animations_.contains(key_)) {
        setDisplay(value);
        return;
    }
    animations_.insert(key_);
    counting_ = true;
    countUp(QPointer<AnimatedCounter>(this), lifetime_, ++generation_, timing_.changeWait, value);
}

QSize AnimatedCounter::sizeHint() const {
    return widenedToValue(QLabel::sizeHint());
}

QSize AnimatedCounter::minimumSizeHint() const {
    return widenedToValue(QLabel::minimumSizeHint());
}

QSize AnimatedCounter::widenedToValue(QSize hint) const {
    const QMargins margins = contentsMargins();
    const QString target = formatter_ ? formatter_(value_) : QString::number(value_);
    const int width =
        fontMetrics().horizontalAdvance(target) + margins.left() + margins.right() + 2 * margin();
    hint.setWidth(std::max(hint.width(), width));
    return hint;
}

void AnimatedCounter::stopCounting() {
    // A coroutine that is asleep sees the new number when it wakes and leaves without touching the
    // label.
    ++generation_;
    counting_ = false;
}

void AnimatedCounter::setDisplay(std::int64_t value) {
    display_ = value;
    setText(formatter_ ? formatter_(value) : QString::number(value));
}

QCoro::Task<void> AnimatedCounter::countUp(QPointer<AnimatedCounter> self, async::CancellationToken token,
                                           quint64 generation, std::chrono::milliseconds wait,
                                           std::int64_t target) {
    // Taken before the first sleep, while `self` is certain to be there.
    async::Clock& clock = self->clock_;
    // The token first: it is cancelled inside the destructor, while `self` still points at it.
    const auto alive = [&self, &token, generation] {
        return !token.isCancelled() && self && self->generation_ == generation;
    };
    if (wait > 0ms) {
        co_await clock.sleepFor(wait, token);
        if (!alive())
            co_return;
    }
    // At least 1 ms, since the progress is divided by it.
    const auto duration = std::max(self->timing_.duration, std::chrono::milliseconds(1));
    const auto start = clock.now();
    self->setDisplay(0);
    // About 30 ticks, each on its own mark from the start, so none drifts.
    for (int tick = 1;; ++tick) {
        // With a duration of 1000 ms, tick 15 is due 500 ms after the start.
        const auto mark = start + std::chrono::duration_cast<async::Clock::TimePoint::duration>(
                                      std::chrono::duration<double, std::milli>(duration) * tick / 30.0);
        // Rounded up so the sleep does not end short of the mark: 33.3 ms becomes 34. A mark
        // already past gives a negative wait, raised to 0 below.
        const auto untilMark = std::chrono::ceil<std::chrono::milliseconds>(mark - clock.now());
        co_await clock.sleepFor(std::max(untilMark, std::chrono::milliseconds(0)), token);
        if (!alive())
            co_return;
        // Progress follows the clock and not the tick number, so a late wake-up skips ahead
        // instead of stretching the count.
        const double progress = std::chrono::duration<double>(clock.now() - start) / duration;
        if (progress >= 1.0 || tick >= 30) {
            self->counting_ = false;
            // Set from the target itself, so the last figure is exact whatever the rounding of the
            // curve.
            self->setDisplay(target);
            co_return;
        }
        self->setDisplay(countUpValue(target, progress));
    }
}

} // namespace tarnwick::dashboard::overview

#include "moc_AnimatedCounter.cpp"
