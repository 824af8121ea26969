/*
 * Chooses one backend from a snapshot of the session's environment, testing for Wayland before X11
 * and falling back to an unavailable backend that carries the reason. The result is never null, so
 * a caller can ask it for its state straight away.
 */
#include "platform/shortcuts/ShortcutBackendFactory.h"

#include "platform/shortcuts/PortalShortcutBackend.h"
#include "platform/shortcuts/X11ShortcutBackend.h"

namespace tarnwick::platform {

ShortcutEnvironment ShortcutEnvironment::fromProcess() {
    ShortcutEnvironment environment;
    environment.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    environment.waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    environment.x11Display = qgetenv("DISPLAY");
    return environment;
}

std::unique_ptr<ShortcutBackend> createShortcutBackend(const ShortcutEnvironment& environment) {
    // Under Wayland, X11 grabs only see keys while an X11 window has the focus.
    const bool wayland =
        environment.sessionType == QLatin1String("wayland") || !environment.waylandDisplay.isEmpty();
    // A Wayland session often sets DISPLAY too, for its X11 compatibility server, so this test has
    // to come before the X11 one.
    if (wayland) {
        auto portal =
            std::make_unique<PortalShortcutBackend>(environment.sessionBus, environment.portalService);
        portal->start();
        return portal;
    }
    if (!environment.x11Display.isEmpty()) {
        QString error;
        if (auto x11 = X11ShortcutBackend::connectTo(environment.x11Display, &error))
            return x11;
        return std::make_unique<UnavailableShortcutBackend>(error);
    }
    return std::make_unique<UnavailableShortcutBackend>(
        QStringLiteral("no X11 display and no Wayland session"));
}

} // namespace tarnwick::platform
