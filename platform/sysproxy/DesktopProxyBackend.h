#pragma once
// Picks the system-proxy back end of the running desktop.

#include "platform/sysproxy/SystemProxyBackend.h"

#include <memory>

namespace tarnwick::platform {

// Where the settings tools are; empty when not found.
struct DesktopProxyTools {
    QString gsettings;
    QString kwriteconfig;
    QString kreadconfig;

    // Found on PATH; KDE's tools of version 6 first when KDE_SESSION_VERSION is 6, else 5 first.
    static DesktopProxyTools fromSystem();
};

// KDE when `currentDesktop` (XDG_CURRENT_DESKTOP, ":"-separated) names KDE, GNOME's gsettings
// when it names GNOME or a desktop that uses GNOME's proxy settings (Unity, Cinnamon, Budgie,
// Pantheon, MATE). Any other desktop, and a back end whose tool is missing, get an
// UnavailableProxyBackend that says why.
std::unique_ptr<SystemProxyBackend>
makeDesktopProxyBackend(const DesktopProxyTools& tools = DesktopProxyTools::fromSystem(),
                        const QString& currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP"));

} // namespace tarnwick::platform
