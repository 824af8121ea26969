/*
 * Turns QMenu's own signals into highlight notices for registered delegates and into the optional
 * open and close callbacks.
 */
#include "menubar/shell/ProxyGroupMenu.h"

namespace tarnwick::shell {

ProxyGroupMenu::ProxyGroupMenu(const QString& title, QWidget* parent)
    : QMenu(title, parent) {
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (onMenuWillOpen)
            onMenuWillOpen();
    });
    connect(this, &QMenu::hovered, this, &ProxyGroupMenu::willHighlight);
    connect(this, &QMenu::aboutToHide, this, &ProxyGroupMenu::didClose);
}

void ProxyGroupMenu::addHighlightDelegate(QObject* owner, ProxyGroupMenuHighlightDelegate* delegate) {
    delegates_.append({owner, delegate});
}

void ProxyGroupMenu::willHighlight(const QAction* action) {
    // Entries with a destroyed owner must go before the loop, which calls the raw delegate
    // pointers without checking them.
    delegates_.removeIf([](const WeakDelegate& entry) { return entry.owner.isNull(); });
    for (const WeakDelegate& entry : std::as_const(delegates_))
        entry.delegate->willHighlightItem(action);
}

void ProxyGroupMenu::didClose() {
    // Dead entries are skipped here but stay listed; delegates drop their highlight before the
    // close callback runs.
    for (const WeakDelegate& entry : std::as_const(delegates_)) {
        if (entry.owner)
            entry.delegate->willHighlightItem(nullptr);
    }
    if (onMenuDidClose)
        onMenuDidClose();
}

} // namespace tarnwick::shell

#include "moc_ProxyGroupMenu.cpp"
