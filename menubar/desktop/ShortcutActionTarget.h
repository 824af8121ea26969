#pragma once
// What the global shortcut actions use of the controller and the application delegate; the
// controller and the shell implement these, tests use fakes.

#include "menubar/foundation/AppSettings.h"

namespace tarnwick {

// The ClashController members the shortcuts read and call.
class ShortcutController {
public:
    virtual ~ShortcutController() = default;
    virtual bool systemProxyEnabled() const = 0;
    virtual bool enhancedModeEnabled() const = 0;
    // connectionStatus is `connected`.
    virtual bool isConnected() const = 0;
    // These start their work and return at once.
    virtual void setSystemProxy(bool enabled) = 0;
    virtual bool setEnhancedMode(bool enabled) = 0;
    virtual void setProxyMode(ProxyMode mode) = 0;
};

// The status item in the tray.
class ShortcutStatusItem {
public:
    virtual ~ShortcutStatusItem() = default;
    virtual bool hasButton() const = 0;
    // Opens the item's menu as a click on it would.
    virtual void performClick() = 0;
};

class ShortcutMenuBuilder {
public:
    virtual ~ShortcutMenuBuilder() = default;
    // Builds the status item's menu anew and puts it on the item.
    virtual void rebuildMenu() = 0;
};

// The AppDelegate members the shortcuts use.
class ShortcutActionTarget {
public:
    virtual ~ShortcutActionTarget() = default;
    virtual ShortcutController& clashController() = 0;
    virtual ShortcutStatusItem* statusItem() = 0;
    virtual ShortcutMenuBuilder* menuBuilder() = 0;
    virtual void openNativeDashboard() = 0;
};

} // namespace tarnwick
