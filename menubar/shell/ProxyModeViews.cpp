/*
 * Keeps the proxy mode row and its option rows in step with the current mode: the row derives its
 * value text and symbol from the mode, while an option compares the mode with the fixed one it was
 * made for.
 */
#include "menubar/shell/ProxyModeViews.h"

#include "common/i18n/Localization.h"

namespace tarnwick::shell {

ProxyModeMenuItemView::ProxyModeMenuItemView(QString title, ProxyMode mode, MenuColor iconColor,
                                             QWidget* parent)
    : ProxyGroupMenuItemView(std::move(title), i18n::localized(proxyModeDisplayNameKey(mode)),
                             proxyModeSymbol(mode), iconColor, parent)
    , mode_(mode) {}

void ProxyModeMenuItemView::updateMode(ProxyMode mode) {
    mode_ = mode;
    setValue(i18n::localized(proxyModeDisplayNameKey(mode)));
    setSymbol(proxyModeSymbol(mode));
    repaint();
}

ProxyModeOptionView::ProxyModeOptionView(QString title, QString description, ProxyMode targetMode,
                                         bool checked, std::function<void()> onClick, QWidget* parent)
    : DescriptionMenuItemView(std::move(title), std::move(description), checked, std::move(onClick), parent)
    , targetMode_(targetMode) {}

void ProxyModeOptionView::handleProxyModeChanged(ProxyMode mode) {
    // An option that stands for neither the old nor the new mode gets the result it already has
    // and returns without a repaint.
    const bool checked = mode == targetMode_;
    if (checked == isChecked())
        return;
    setChecked(checked);
    repaint();
}

} // namespace tarnwick::shell

#include "moc_ProxyModeViews.cpp"
