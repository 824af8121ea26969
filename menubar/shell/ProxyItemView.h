#pragma once
// One member of a proxy group in the group's submenu: its name, a check mark while it is the
// group's node, and a badge with its last delay. A click selects it and closes the menu.

#include "menubar/shell/MenuItem.h"
#include "menubar/shell/MenuItemBaseView.h"
#include "menubar/shell/ProxyGroupMenu.h"

#include <QString>

#include <functional>
#include <optional>

namespace tarnwick::shell {

class NameWidths;

class ProxyItemView : public MenuItemBaseView, public ProxyGroupMenuHighlightDelegate {
    Q_OBJECT
public:
    // The name is measured through `widths` when given (the menu's names, each measured once).
    ProxyItemView(QString proxyName, std::optional<qint64> delay, bool selected,
                  std::function<void()> onClick, QWidget* parent = nullptr, NameWidths* widths = nullptr);

    const QString& proxyName() const { return proxyName_; }
    std::optional<qint64> delay() const { return delay_; }
    bool isSelected() const { return selected_; }

    void setDelay(std::optional<qint64> delay);
    void updateSelection(bool selected);
    // Called by the submenu as it is about to highlight an item (none when it closes).
    void willHighlightItem(const QAction* action) override;

    // The badge for a delay: hidden (nullopt) without one; the time-out text on grey at 0 or
    // less; "N ms" on green below 400, orange below 800, red from 800.
    struct Badge {
        QString text;
        MenuColor color;
    };
    static std::optional<Badge> badgeFor(std::optional<qint64> delay);

    QSize sizeHint() const override;

protected:
    void handleClick() override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The badge's width with its padding, measured once per delay (a menu opening asks for its
    // rows' size hints more than once); 0 without a badge.
    int badgeWidth() const;

    QString proxyName_;
    int nameWidth_; // the drawn name's, whole
    std::optional<qint64> delay_;
    mutable int badgeWidth_ = -1; // -1 until measured
    bool selected_;
    std::function<void()> onClick_;
};

} // namespace tarnwick::shell
