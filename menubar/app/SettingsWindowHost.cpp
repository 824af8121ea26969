/*
 * Keeps at most one window from the factory, shows it centred and drops it after it has closed.
 * Opening installs this object as the window's event filter; the filter notices a close event and
 * queues a check, which passes the hidden window to handleSettingsWindowClosed().
 */
#include "menubar/app/SettingsWindowHost.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace tarnwick::app {

SettingsWindowHost::SettingsWindowHost(Factory factory, QObject* parent)
    : QObject(parent)
    , factory_(std::move(factory)) {}

SettingsWindowHost::~SettingsWindowHost() {
    delete window_.data();
}

void SettingsWindowHost::openSettingsWindow() {
    if (!window_) {
        window_ = factory_();
        if (!window_)
            return;
        window_->installEventFilter(this);
    }
    // Centred on the visible part of its screen every time, also when it is already open.
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void SettingsWindowHost::handleSettingsWindowClosed() {
    if (!window_)
        return;
    // The pointer is cleared before the deletion is queued, so an opening in between makes a new
    // window instead of showing one about to be deleted.
    QWidget* closed = window_.data();
    window_.clear();
    closed->removeEventFilter(this);
    closed->deleteLater();
}

bool SettingsWindowHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.data() && event->type() == QEvent::Close) {
        // Let the close finish first; a window that refused to close stays.
        const QPointer<QWidget> window(window_);
        QMetaObject::invokeMethod(
            this,
            [this, window] {
                // By now the window may be destroyed, replaced or open again; only the same one,
                // still hidden, is let go.
                if (window && window == window_ && !window->isVisible())
                    handleSettingsWindowClosed();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tarnwick::app

#include "moc_SettingsWindowHost.cpp"
