#pragma once
// The base of the rich menu's rows: the highlight state and its backdrop, hover tracking for
// rows that follow the pointer themselves, and clicks handled one event-loop turn later.

#include <QPointer>
#include <QWidget>

#include <functional>

class QAction;

namespace tarnwick::shell {

class MenuItemBaseView : public QWidget {
    Q_OBJECT
public:
    explicit MenuItemBaseView(int height, QWidget* parent = nullptr);

    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    // Drawn highlighted: highlighted, and the row's menu item exists and is enabled.
    bool isDrawnHighlighted() const;

    // The menu item that carries the row; a row without one is never drawn highlighted.
    void setEnclosingAction(QAction* action) { enclosingAction_ = action; }
    QAction* enclosingAction() const { return enclosingAction_.data(); }

    // Closes the menu (and the menus above it); rows that close the menu after a click call it.
    void setCloseMenu(std::function<void()> closeMenu) { closeMenu_ = std::move(closeMenu); }

    // A click as the mouse button goes up: handleClick runs on the next turn of the event loop,
    // and not at all when the row is gone by then.
    void click();

protected:
    // Rows that follow the pointer themselves.
    void setTracksHover(bool tracks) { tracksHover_ = tracks; }
    virtual void handleClick() {}
    void closeMenu();

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Paints the backdrop when drawn highlighted; rows paint their content after it.
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_ = false;
    bool tracksHover_ = false;
    QPointer<QAction> enclosingAction_;
    std::function<void()> closeMenu_;
};

} // namespace tarnwick::shell
