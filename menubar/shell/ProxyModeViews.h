#pragma once
// The proxy mode row (icon, title, current mode, chevron) and the three option rows of its
// submenu; both follow mode changes that arrive while the menu is open.

#include "menubar/foundation/AppSettings.h"
#include "menubar/shell/DescriptionMenuItemView.h"
#include "menubar/shell/ProxyGroupMenuItemView.h"

namespace tarnwick::shell {

class ProxyModeMenuItemView : public ProxyGroupMenuItemView {
    Q_OBJECT
public:
    ProxyModeMenuItemView(QString title, ProxyMode mode, MenuColor iconColor, QWidget* parent = nullptr);

    ProxyMode currentMode() const { return mode_; }
    // Shows the mode's title and icon at once.
    void updateMode(ProxyMode mode);

private:
    ProxyMode mode_;
};

class ProxyModeOptionView : public DescriptionMenuItemView {
    Q_OBJECT
public:
    ProxyModeOptionView(QString title, QString description, ProxyMode targetMode, bool checked,
                        std::function<void()> onClick, QWidget* parent = nullptr);

    ProxyMode targetMode() const { return targetMode_; }
    // Checked exactly when `mode` is this option's; redraws only when that changes.
    void handleProxyModeChanged(ProxyMode mode);

private:
    ProxyMode targetMode_;
};

} // namespace tarnwick::shell
