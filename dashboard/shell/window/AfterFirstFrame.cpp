#include "dashboard/shell/window/AfterFirstFrame.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace tarnwick::dashboard {

namespace {

// Watches the window's paint events; the work runs from the event loop once the first one has
// been handled, so after the frame it belongs to went out.
class FirstFrameWatch final : public QObject {
public:
    FirstFrameWatch(QWidget& window, std::function<void()> work, std::chrono::milliseconds limit)
        : QObject(&window)
        , work_(std::move(work)) {
        window.installEventFilter(this);
        QTimer::singleShot(limit, this, [this] { finish(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !scheduled_) {
            scheduled_ = true;
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { finish(); });
        }
        return false;
    }

private:
    void finish() {
        if (!work_)
            return;
        std::function<void()> work = std::move(work_);
        work_ = nullptr;
        deleteLater();
        work();
    }

    std::function<void()> work_;
    bool scheduled_ = false;
};

} // namespace

void runAfterFirstFrame(QWidget& window, std::function<void()> work, std::chrono::milliseconds limit) {
    new FirstFrameWatch(window, std::move(work), limit);
}

} // namespace tarnwick::dashboard
