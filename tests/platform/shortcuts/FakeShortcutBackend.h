#pragma once
// A shortcut backend for tests: records what it was asked to bind and lets the test release keys.

#include "platform/shortcuts/ShortcutBackend.h"

namespace tarnwick::test {

class FakeShortcutBackend final : public platform::ShortcutBackend {
    Q_OBJECT
public:
    using platform::ShortcutBackend::ShortcutBackend;

    platform::ShortcutAvailability availability() const override { return availability_; }
    QString unavailableReason() const override { return reason_; }
    QString kind() const override { return QStringLiteral("fake"); }
    void setBindings(const QList<platform::ShortcutBinding>& bindings) override {
        ++bindCalls;
        lastBindings = bindings;
    }

    void setGrabsSuspended(bool suspended) override { grabsSuspended = suspended; }

    // The user pressed and released the combination of `name`.
    void release(const QString& name) { Q_EMIT released(name); }
    // The user pressed and released `combination` anywhere: a grab takes it, as X11 does, and
    // reports its name; false when nothing grabbed it (the focused window gets the key).
    bool press(const QKeySequence& combination) {
        if (grabsSuspended)
            return false;
        for (const platform::ShortcutBinding& binding : lastBindings) {
            if (!binding.combination.isEmpty() && binding.combination == combination) {
                Q_EMIT released(binding.name);
                return true;
            }
        }
        return false;
    }
    void becomeUnavailable(const QString& reason) {
        availability_ = platform::ShortcutAvailability::unavailable;
        reason_ = reason;
        Q_EMIT availabilityChanged();
    }

    int bindCalls = 0;
    bool grabsSuspended = false;
    QList<platform::ShortcutBinding> lastBindings;

private:
    platform::ShortcutAvailability availability_ = platform::ShortcutAvailability::available;
    QString reason_;
};

} // namespace tarnwick::test
