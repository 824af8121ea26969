#pragma once
// Renders a menu model as the rich menu the tray's left click pops up: painted rows in
// QWidgetActions, group submenus made as their row is first highlighted and filled when they
// first open, and rows of the open menu kept current from the model's changes through an index
// (no per-row observers).

#include "menubar/shell/MenuModel.h"
#include "menubar/shell/ProxyGroupMenu.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidgetAction>

#include <memory>

namespace tarnwick {
class ImageLoader;
}

namespace tarnwick::shell {

class MenuBarContentBuilder;
class ProxyGroupMenuItemView;
class ProxyItemView;
class ProxyModeMenuItemView;
class ProxyModeOptionView;

class RichMenuRenderer : public QObject {
    Q_OBJECT
public:
    // The returned menu owns everything it shows, the renderer included; `target` runs the
    // actions and hears the menu open and close. Group icons load through `imageLoader` (none:
    // no group icons).
    static ProxyGroupMenu* render(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target,
                                  ImageLoader* imageLoader = nullptr, QWidget* parent = nullptr);

    // The renderer of a menu made by render(); null for any other menu.
    static RichMenuRenderer* of(const QMenu* menu);

    MenuModel& model() const { return *model_; }
    // Fills a group's submenu now if it is still empty (it is filled when it first opens).
    void fillGroupSubmenu(const QString& groupName);
    // The group's submenu, made now if its row has not been highlighted yet; null for a group
    // the menu does not list.
    QMenu* groupSubmenu(const QString& groupName);
    // Hides every menu of this tree that is shown, innermost first.
    void closeMenus();

    // The widest of the names as drawn in the menu font, in pixels (0 for none).
    static int maximumNodeNameWidth(const QStringList& names);
    static constexpr int kNodeMenuExtraWidth = 95;

private:
    RichMenuRenderer(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target,
                     ImageLoader* imageLoader, ProxyGroupMenu* root);

    void populate(QMenu* menu, const QList<MenuItem>& items);
    void addRow(QMenu* menu, const MenuItem& item);
    QMenu* newSubmenu(QMenu* parent, const QString& title, bool groupMenu);
    void perform(const MenuItem& item);

    void onHovered(QAction* action);
    void onModeChanged(ProxyMode mode);
    void onSelectionChanged(const QString& groupName, const QString& node);
    void onDelayChanged(const QString& proxyName, qint64 delay);

    std::shared_ptr<MenuModel> model_;
    QPointer<MenuBarContentBuilder> target_;
    ImageLoader* imageLoader_;
    ProxyGroupMenu* root_;
    QList<QPointer<QMenu>> menus_;
    QHash<QString, QPointer<QMenu>> groupMenus_;
    QHash<QString, QPointer<QWidgetAction>> groupActions_; // the rows' items, whose submenus come later
    QHash<const QAction*, QString> groupOfAction_;
    QSet<const QMenu*> groupHosts_; // menus whose highlights make group submenus
    QHash<QString, QPointer<ProxyGroupMenuItemView>> groupRows_;
    QHash<QString, QList<QPointer<ProxyItemView>>> nodesByProxy_;
    QHash<QString, QList<QPointer<ProxyItemView>>> nodesByGroup_;
    QPointer<ProxyModeMenuItemView> modeRow_;
    QList<QPointer<ProxyModeOptionView>> modeOptions_;
};

} // namespace tarnwick::shell
