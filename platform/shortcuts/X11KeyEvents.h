#pragma once
// Turns X key events into "combination released" moments: one per press-and-release, with the
// keyboard's auto-repeat (a release and a press at the same time) ignored while a key is held.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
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
    // Feeds events in arrival order; returns the names whose combination was released. A release
    // that ends the events is held back: auto-repeat's press may only come with the next read.
    QStringList feed(const std::vector<X11KeyEvent>& events, const QList<X11Grab>& grabs);
    // Whether a release is held back; `flush` settles it when no press followed in time.
    bool hasPendingRelease() const { return pending_.has_value(); }
    QStringList flush();
    // Forgets held keys (after a re-grab).
    void reset() {
        held_.clear();
        pending_.reset();
    }

private:
    QStringList release(const X11KeyEvent& event);

    QHash<std::uint8_t, QString> held_;
    std::optional<X11KeyEvent> pending_;
};

} // namespace tarnwick::platform
