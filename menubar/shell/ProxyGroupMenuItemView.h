#pragma once
// A one-line row with an optional icon, a title, a value on the right and a chevron: a proxy
// group and its current node, and the proxy status and profile rows of the same shape.

#include "menubar/desktop/GroupIconTask.h"
#include "menubar/shell/MenuItem.h"
#include "menubar/shell/MenuItemBaseView.h"
#include "menubar/shell/ProxyGroupMenu.h"

#include <QImage>
#include <QString>

#include <optional>

namespace tarnwick::shell {

class NameWidths;

class ProxyGroupMenuItemView : public MenuItemBaseView,
                               public GroupIconView,
                               public ProxyGroupMenuHighlightDelegate {
    Q_OBJECT
    Q_INTERFACES(tarnwick::GroupIconView)
public:
    // `symbol` (may be empty) is drawn in `iconColor`, or the text colour without one. The
    // names are measured through `widths` when given (the menu's names, each measured once).
    ProxyGroupMenuItemView(QString title, QString value, QString symbol = {},
                           std::optional<MenuColor> iconColor = std::nullopt, QWidget* parent = nullptr,
                           NameWidths* widths = nullptr);

    const QString& groupName() const { return title_; }
    const QString& value() const { return value_; }
    void setValue(const QString& value);
    bool hasIcon() const { return !symbol_.isEmpty() || !iconImage_.isNull(); }
    // Where the title starts: 20 without an icon, 38 with one from the start, 40 with one
    // that arrived later.
    int titleLeft() const;

    // A selection change of this row's group shows the new node; others are ignored.
    void handleSelectionChanged(const QString& groupName, const QString& node);
    // The group's downloaded icon (16 by 16); no image changes nothing.
    void updateIcon(const std::optional<QImage>& image) override;

    // Called by the menu as it is about to highlight an item (none when it closes).
    void willHighlightItem(const QAction* action) override;

    QSize sizeHint() const override;

protected:
    void setSymbol(const QString& symbol);
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The widest the title is drawn.
    int titleCap() const;

    int valueWidth() const;

    QString title_;
    int titleWidth_; // the drawn title's, whole
    QString value_;
    mutable int valueWidth_ = -1; // the drawn value's, whole; -1 until measured
    QString symbol_;
    std::optional<MenuColor> iconColor_;
    QImage iconImage_;
    bool iconArrivedLate_ = false;
};

} // namespace tarnwick::shell
