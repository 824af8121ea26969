#pragma once
// Global shortcuts on X11: passive key grabs on the root window through xcb, with the action on
// the key's release.

#include "platform/shortcuts/ShortcutBackend.h"
#include "platform/shortcuts/X11KeyEvents.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace tarnwick::platform {

class X11ShortcutBackend final : public ShortcutBackend {
    Q_OBJECT
public:
    // Connects to the display; none, with `error` set, when it cannot.
    static std::unique_ptr<X11ShortcutBackend> connectTo(const QByteArray& display, QString* error);
    ~X11ShortcutBackend() override;

    ShortcutAvailability availability() const override;
    QString unavailableReason() const override { return lostReason_; }
    QString kind() const override { return QStringLiteral("x11"); }
    void setBindings(const QList<ShortcutBinding>& bindings) override;
    void setGrabsSuspended(bool suspended) override;

private:
    X11ShortcutBackend(xcb_connection_t* connection, std::uint32_t root);
    void loadKeyboardMapping();
    std::optional<std::uint8_t> keycodeFor(std::uint32_t keysym) const;
    void ungrabAll();
    void grabAll();
    // The bindings grabbed afresh, unless suspended or the display is gone.
    void regrab();
    void readEvents();
    void connectionLost();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    QList<ShortcutBinding> bindings_;
    QList<X11Grab> grabs_;
    X11ReleaseTracker tracker_;
    // How long a release waits for auto-repeat's press from a later read.
    QTimer repeatWindow_;
    std::uint8_t minKeycode_ = 0;
    std::uint8_t keysymsPerKeycode_ = 0;
    std::vector<std::uint32_t> keysyms_;
    QString lostReason_;
    bool suspended_ = false;
};

} // namespace tarnwick::platform
