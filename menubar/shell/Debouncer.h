#pragma once
// Runs an action once a burst of triggers has been quiet for a delay, timed on a Clock.
// Main thread only.

#include "common/async/Clock.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace tarnwick::shell {

class Debouncer : public QObject {
    Q_OBJECT
public:
    Debouncer(async::Clock& clock, std::chrono::milliseconds delay, std::function<void()> action,
              QObject* parent = nullptr);

    // (Re)starts the wait; the action runs `delay` after the last trigger.
    void trigger();
    bool isPending() const { return pending_; }

private:
    static QCoro::Task<void> wait(QPointer<Debouncer> self, async::Clock* clock,
                                  std::chrono::milliseconds delay, quint64 generation);

    async::Clock& clock_;
    std::chrono::milliseconds delay_;
    std::function<void()> action_;
    quint64 generation_ = 0;
    bool pending_ = false;
};

} // namespace tarnwick::shell
