#include "platform/shortcuts/X11KeyEvents.h"

#include "platform/shortcuts/KeyNames.h"

namespace tarnwick::platform {

QStringList X11ReleaseTracker::feed(const std::vector<X11KeyEvent>& events, const QList<X11Grab>& grabs) {
    QStringList released;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const X11KeyEvent& event = events[i];
        if (!event.press) {
            // Auto-repeat sends a release and a press with the same time stamp: the key is still down.
            if (i + 1 < events.size() && events[i + 1].press && events[i + 1].keycode == event.keycode &&
                events[i + 1].time == event.time) {
                ++i;
                continue;
            }
            // The modifiers may already be up; the key decides.
            const auto it = held_.find(event.keycode);
            if (it != held_.end()) {
                released.append(it.value());
                held_.erase(it);
            }
            continue;
        }
        for (const X11Grab& grab : grabs) {
            if (grab.keycode == event.keycode && (event.state & kX11RelevantModifiers) == grab.modifiers) {
                held_.insert(event.keycode, grab.name);
                break;
            }
        }
    }
    return released;
}

} // namespace tarnwick::platform
