#pragma once
// Turns X key events into "combination released" moments: one per press-and-release, with the
// keyboard's auto-repeat (a release and a press at the same time) ignored while a key is held.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace tarnwick::platform {

struct X11KeyEvent {
    bool press = false;
    std::uint8_t keycode = 0;
    std::uint16_t state = 0; // modifier mask at the time of the event
    std::uint32_t time = 0;
};

struct X11Grab {
    QString name;
    std::uint8_t keycode = 0;
    std::uint16_t modifiers = 0; // among kX11RelevantModifiers
};

class X11ReleaseTracker {
public:
    // Feeds events in arrival order; returns the names whose combination was released.
    QStringList feed(const std::vector<X11KeyEvent>& events, const QList<X11Grab>& grabs);
    // Forgets held keys (after a re-grab).
    void reset() { held_.clear(); }

private:
    QHash<std::uint8_t, QString> held_;
};

} // namespace tarnwick::platform
