#pragma once
// The status item on Linux: a QSystemTrayIcon whose icon draws the status at the size of the
// tray's slot (StatusSlotImage), tinted for the panel; a left click pops up the rich menu, the
// context menu holds the same entries as plain actions. A new menu that arrives while one is open
// is installed once it has closed. Main thread only.

#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/StatusItemPresenter.h"
#include "menubar/shell/StatusSlotImage.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <optional>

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

    // What the status item shows (drawn as a black template, then tinted).
    void setContent(const StatusSlotContent& content);
    void setAppearance(const StatusItemAppearance& appearance);
    // The colour the template is drawn in; it then no longer follows the desktop. Default: the
    // text colour of the desktop's palette, followed when the colour scheme changes (white under
    // GNOME Shell, whose top bar stays dark). Either way a thin halo in the opposite colour goes
    // round the template, so the item reads on a light and on a dark panel.
    void setTemplateColor(const QColor& color);
    QColor templateColor() const { return templateColor_; }
    // The colour of the panel behind the item, where it can be seen (an XEmbed tray shows its
    // background in the item's window; it is looked at after the item paints): light text goes
    // on a dark panel and dark text on a light one, without a halo. None: the palette's colour.
    void setPanelColor(const std::optional<QColor>& panel);
    std::optional<QColor> panelColor() const { return panelColor_; }
    // The panel's colour in `shown` (the slot's window as the screen shows it) where `drawn` (what
    // the item painted there) is fully transparent; none when too little shows or it is see-through.
    static std::optional<QColor> panelColorBehind(const QImage& shown, const QImage& drawn);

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
    // The icon as a tray shows it in a square slot of `side` device pixels, and how many icons
    // were given to the tray.
    QPixmap trayPixmap(int side = 22) const;
    // The icon painted into a slot of `slot` pixels, as an XEmbed tray paints it.
    QImage paintedSlot(const QSize& slot) const;
    int trayPixmapCount() const { return pixmapCount_; }
    // The slot sizes offered to StatusNotifierItem hosts, which pick one and do not scale up.
    static const QList<int>& offeredSlotSizes();
    const StatusItemAppearance& appearance() const { return appearance_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool menuShown() const;
    void applyPendingModel();
    void repaintTrayIcon();
    void checkTrayAvailable();
    void watchXEmbedSlot();
    void samplePanel();

    QPointer<MenuBarContentBuilder> builder_;
    ImageLoader* imageLoader_;
    QSystemTrayIcon tray_;
    QPointer<QMenu> richMenu_;
    QPointer<QMenu> contextMenu_;
    std::shared_ptr<MenuModel> model_;
    std::shared_ptr<MenuModel> pendingModel_;
    std::optional<StatusSlotContent> content_;
    QColor templateColor_;
    bool followsPalette_ = true;
    std::optional<QColor> panelColor_;
    QPointer<QWidget> xembedSlot_;
    QSize sampledSize_;
    QElapsedTimer sampledAt_;
    bool panelSampleDue_ = false;
    bool slotLost_ = false;
    StatusItemAppearance appearance_;
    int pixmapCount_ = 0;
    QTimer trayWatch_;
    bool wantsShown_ = false;
    bool loggedNoTray_ = false;
};

} // namespace tarnwick::shell
