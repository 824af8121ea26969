#pragma once
// The status item on Linux: a QSystemTrayIcon whose pixmap is the composed status image; a left
// click pops up the rich menu, the context menu holds the same entries as plain actions. A new
// menu that arrives while one is open is installed once it has closed. Main thread only.

#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/StatusItemPresenter.h"

#include <QColor>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>

namespace tarnwick {
class ImageLoader;
}

namespace tarnwick::shell {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // Group icons load through `imageLoader` (may be null).
    TrayIcon(MenuBarContentBuilder* builder, ImageLoader* imageLoader, QObject* parent = nullptr);
    ~TrayIcon() override;

    // The status item's image (a black template) and its width in points.
    void setImage(const QImage& image, int width);
    void setAppearance(const StatusItemAppearance& appearance);
    // The colour the template is drawn in; it then no longer follows the desktop. Default: the
    // text colour of the desktop's palette, followed when the colour scheme changes (white under
    // GNOME Shell, whose top bar stays dark). Either way a thin halo in the opposite colour goes
    // round the template, so the item reads on a light and on a dark panel.
    void setTemplateColor(const QColor& color);
    QColor templateColor() const { return templateColor_; }

    // Builds a new menu from the builder and installs it.
    void rebuildMenu();
    void installMenu(std::shared_ptr<MenuModel> model);

    // Shows the item now, or as soon as a system tray appears (logged once when there is none).
    void show();
    // The rich menu at the pointer, as a left click does.
    void popUpRichMenu(const QPoint& position);

    QSystemTrayIcon& systemTrayIcon() { return tray_; }
    QMenu* richMenu() const { return richMenu_.data(); }
    QMenu* contextMenu() const { return contextMenu_.data(); }
    std::shared_ptr<MenuModel> model() const { return model_; }
    // The pixmap last given to the tray, and how many were given.
    const QPixmap& trayPixmap() const { return pixmap_; }
    int trayPixmapCount() const { return pixmapCount_; }
    const StatusItemAppearance& appearance() const { return appearance_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool menuShown() const;
    void applyPendingModel();
    void repaintTrayIcon();
    void checkTrayAvailable();

    QPointer<MenuBarContentBuilder> builder_;
    ImageLoader* imageLoader_;
    QSystemTrayIcon tray_;
    QPointer<QMenu> richMenu_;
    QPointer<QMenu> contextMenu_;
    std::shared_ptr<MenuModel> model_;
    std::shared_ptr<MenuModel> pendingModel_;
    QImage image_;
    QColor templateColor_;
    bool followsPalette_ = true;
    StatusItemAppearance appearance_;
    QPixmap pixmap_;
    int pixmapCount_ = 0;
    QTimer trayWatch_;
    bool wantsShown_ = false;
    bool loggedNoTray_ = false;
};

} // namespace tarnwick::shell
