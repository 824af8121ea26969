/*
 * Matches key presses against the grabs, keeps the matching name under its keycode, and reports
 * that name once the key really comes up. A held key's release at the end of a batch waits until
 * the next feed supplies a following event or flush settles it.
 */
#include "platform/shortcuts/X11KeyEvents.h"

#include "platform/shortcuts/KeyNames.h"

namespace tarnwick::platform {

QStringList X11ReleaseTracker::release(const X11KeyEvent& event) {
    // The modifiers may already be up; the key decides.
    const auto it = held_.find(event.keycode);
    if (it == held_.end())
        return {};
    QString name = it.value();
    held_.erase(it);
    return {name};
}

QStringList X11ReleaseTracker::flush() {
    if (!pending_)
        return {};
    const X11KeyEvent event = *pending_;
    pending_.reset();
    return release(event);
}

QStringList X11ReleaseTracker::feed(const std::vector<X11KeyEvent>& batch, const QList<X11Grab>& grabs) {
    std::vector<X11KeyEvent> events;
    events.reserve(batch.size() + 1);
    // The waiting release goes in front so it can be compared with the first new event; with an
    // empty batch it is last again and keeps waiting.
    if (pending_)
        events.push_back(*pending_);
    pending_.reset();
    events.insert(events.end(), batch.begin(), batch.end());
    QStringList released;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const X11KeyEvent& event = events[i];
        if (!event.press) {
            if (i + 1 == events.size() && held_.contains(event.keycode)) {
                pending_ = event;
                continue;
            }
            // Auto-repeat sends a release and a press with the same time stamp: the key is still down.
            if (i + 1 < events.size() && events[i + 1].press && events[i + 1].keycode == event.keycode &&
                events[i + 1].time == event.time) {
                // Skips the press as well, leaving the held entry alone: a release and a press of
                // one keycode, both at time 500, report nothing.
                ++i;
                continue;
            }
            released += release(event);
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
