#pragma once
// Picks the shortcut backend the desktop allows: X11 key grabs, the Wayland desktop portal, or none.

#include "platform/shortcuts/ShortcutBackend.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>

#include <memory>

namespace tarnwick::platform {

struct ShortcutEnvironment {
    QString sessionType;       // XDG_SESSION_TYPE
    QByteArray waylandDisplay; // WAYLAND_DISPLAY
    QByteArray x11Display;     // DISPLAY
    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

    static ShortcutEnvironment fromProcess();
};

// On Wayland the portal (started here; it turns available or unavailable later), on X11 key
// grabs; otherwise a backend that reports "unavailable" with the reason.
std::unique_ptr<ShortcutBackend> createShortcutBackend(const ShortcutEnvironment& environment);

} // namespace tarnwick::platform
