#pragma once
// A number that counts up from 0 with an ease-out curve the first time a counter of its key shows
// a positive value in this process; every later value, and every later showing of the key, is
// shown at once. A change of value stops a count-up that is waiting or running.

#include "common/async/Clock.h"

#include <QLabel>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarnwick::dashboard::overview {

// The keys that have counted up already; the composition root keeps one for the process.
class AnimationStateManager {
public:
    bool contains(const QString& key) const { return keys_.contains(key); }
    void insert(const QString& key) { keys_.insert(key); }
    static AnimationStateManager& shared();

private:
    QSet<QString> keys_;
};

struct CounterTiming {
    std::chrono::milliseconds duration{1000};
    // Before the first count-up, and before one that a change starts.
    std::chrono::milliseconds firstWait{0};
    std::chrono::milliseconds changeWait{0};

    // The integer counter: its start delay first, 0.3 s after a change when that delay is positive.
    static CounterTiming integer(std::chrono::milliseconds duration, std::chrono::milliseconds startDelay);
    // The 64-bit counter: 1 s first, 0.3 s after a change.
    static CounterTiming int64(std::chrono::milliseconds duration);
};

// (1 − (1 − p)³) × target, p clamped to [0, 1], the fraction dropped.
std::int64_t countUpValue(std::int64_t target, double progress);

class AnimatedCounter : public QLabel {
    Q_OBJECT
public:
    using Formatter = std::function<QString(std::int64_t)>;

    AnimatedCounter(QString key, CounterTiming timing, Formatter formatter, async::Clock& clock,
                    AnimationStateManager& animations, QWidget* parent = nullptr);
    ~AnimatedCounter() override;

    std::int64_t value() const { return value_; }
    std::int64_t displayValue() const { return display_; }
    bool isCounting() const { return counting_; }
    void setValue(std::int64_t value);
    // What showing the counter does; called by the first show event, public for tests.
    void appear();
    // As wide as the value it counts to, so the count-up neither cuts nor moves it.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QSize widenedToValue(QSize hint) const;
    void setDisplay(std::int64_t value);
    void stopCounting();
    static QCoro::Task<void> countUp(QPointer<AnimatedCounter> self, async::CancellationToken token,
                                     quint64 generation, std::chrono::milliseconds wait, std::int64_t target);

    QString key_;
    CounterTiming timing_;
    Formatter formatter_;
    async::Clock& clock_;
    AnimationStateManager& animations_;
    std::int64_t value_ = 0;
    std::int64_t display_ = 0;
    bool appeared_ = false;
    bool counting_ = false;
    quint64 generation_ = 0;
    // Cancelled when the counter goes: ends a count-up's sleeps.
    async::CancellationToken lifetime_;
};

} // namespace tarnwick::dashboard::overview
