#pragma once
// Notices that the connection to the X display has ended (the display server went away with the
// session). Qt learns it only at its next use of the display, and then ends the process at once:
// the watch lets the app quit the usual way first. Nothing to watch without an X11 display.

#include <QObject>
#include <QTimer>

#include <chrono>

namespace tarnwick::platform {

class DisplayConnectionWatch final : public QObject {
    Q_OBJECT
public:
    explicit DisplayConnectionWatch(std::chrono::milliseconds interval = std::chrono::seconds(1),
                                    QObject* parent = nullptr);

    // Whether the application runs on an X11 display that is watched.
    bool isWatching() const { return timer_.isActive(); }
    // The X11 connection of the application has failed ("The X11 connection broke" follows
    // from Qt at its next use of the display).
    static bool connectionBroken();

Q_SIGNALS:
    // Once, when the connection is found broken.
    void ended();

private:
    void check();

    QTimer timer_;
};

} // namespace tarnwick::platform
