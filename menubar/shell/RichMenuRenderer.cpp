/*
 * Turns a MenuModel into a tree of Qt menus and keeps the rows current. Rendering makes the root
 * menu and a renderer as its child, which walks the model's items and adds their rows, recursing
 * into submenus. Proxy groups are deferred: highlighting a group's row makes an empty submenu, and
 * opening that submenu fills it from the model. Rows are entered in hashes by group and node name
 * as they are made, and the model's signals use these to reach just the rows concerned. Clicks
 * that run an item's action go back through perform to the target.
 */
#include "menubar/shell/RichMenuRenderer.h"

#include "common/images/ImageLoader.h"
#include "common/names/ShownName.h"
#include "menubar/desktop/GroupIconTask.h"
#include "menubar/shell/DescriptionMenuItemView.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuHeaderView.h"
#include "menubar/shell/MenuKeyEquivalents.h"
#include "menubar/shell/MenuResourceView.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/ProxyGroupMenuItemView.h"
#include "menubar/shell/ProxyItemView.h"
#include "menubar/shell/ProxyModeViews.h"
#include "menubar/shell/SpeedTestItemView.h"
#include "menubar/shell/SubscriptionTrafficView.h"
#include "menubar/shell/SymbolIcons.h"

#include <QFontMetrics>
#include <QWidgetAction>

namespace tarnwick::shell {

namespace {

// Ties a root menu to its renderer, so that code holding just the QMenu can get back to it.
const char* const kRendererProperty = "tarnwickMenuRenderer";

// Wraps a painted row in an action owned by the menu and gives both the item's id as object name.
// The tooltip is copied from the row here, once, so a row must have its tooltip before it is
// passed in.
QWidgetAction* hostRow(QMenu* menu, QWidget* row, const MenuItem& item) {
    auto* action = new QWidgetAction(menu);
    row->setObjectName(item.id);
    action->setToolTip(row->toolTip());
    // Pointer moves must pass through the row to the menu (the row ignores them), which then
    // highlights the item and opens its submenu; without tracking Qt drops them at the row.
    row->setMouseTracking(true);
    action->setObjectName(item.id);
    // The action takes ownership of the row, which is why the callers can create rows without a
    // parent.
    action->setDefaultWidget(row);
    action->setEnabled(item.enabled);
    if (!item.shortcut.isEmpty())
        action->setShortcut(item.shortcut);
    if (auto* base = qobject_cast<MenuItemBaseView*>(row)) {
        base->setEnclosingAction(action);
        // The keyboard (Return on the highlighted row) acts like a click.
        if (item.action != MenuAction::none)
            QObject::connect(action, &QAction::triggered, base, &MenuItemBaseView::click);
    }
    menu->addAction(action);
    return action;
}

} // namespace

ProxyGroupMenu* RichMenuRenderer::render(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target,
                                         ImageLoader* imageLoader, QWidget* parent) {
    auto* root = new ProxyGroupMenu(QString(), parent);
    root->setObjectName(QStringLiteral("statusItemMenu"));
    root->setToolTipsVisible(true); // a disabled item says why
    fitMenuToScreen(root);
    alignItemsWithRows(root);
    MenuKeyEquivalents::watch(root, root);
    // As a child of the root menu the renderer lives exactly as long as the menu does; callers
    // have nothing to delete.
    auto* renderer = new RichMenuRenderer(std::move(model), target, imageLoader, root);
    root->setProperty(kRendererProperty, QVariant::fromValue(static_cast<QObject*>(renderer)));
    renderer->populate(root, renderer->model_->items());
    // The callbacks hold the target weakly because the menu can outlive it; opening or closing the
    // menu then does nothing here.
    QPointer<MenuBarContentBuilder> weakTarget(target);
    root->onMenuWillOpen = [weakTarget, root] {
        if (!weakTarget)
            return;
        refreshWebDashboardEntry(root, *weakTarget);
        weakTarget->menuWillOpen();
    };
    root->onMenuDidClose = [weakTarget] {
        if (weakTarget)
            weakTarget->menuDidClose();
    };
    return root;
}

// A menu without the property yields an invalid variant, whose QObject pointer is null, and the
// cast passes that null on.
RichMenuRenderer* RichMenuRenderer::of(const QMenu* menu) {
    if (!menu)
        return nullptr;
    return qobject_cast<RichMenuRenderer*>(menu->property(kRendererProperty).value<QObject*>());
}

RichMenuRenderer::RichMenuRenderer(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target,
                                   ImageLoader* imageLoader, ProxyGroupMenu* root)
    : QObject(root)
    , model_(std::move(model))
    , target_(target)
    , imageLoader_(imageLoader)
    , root_(root) {
    // The root goes in first, so closeMenus, which walks the list backwards, hides it last.
    menus_.append(root);
    // The model is shared and may outlive this menu. With the renderer as receiver, Qt drops the
    // connections when the menu is deleted, so an old menu gets no further changes.
    connect(model_.get(), &MenuModel::proxyModeChanged, this, &RichMenuRenderer::onModeChanged);
    connect(model_.get(), &MenuModel::groupSelectionChanged, this, &RichMenuRenderer::onSelectionChanged);
    connect(model_.get(), &MenuModel::proxyDelayChanged, this, &RichMenuRenderer::onDelayChanged);
}

void RichMenuRenderer::populate(QMenu* menu, const QList<MenuItem>& items) {
    for (const MenuItem& item : items)
        addRow(menu, item);
}

// Submenus of this tree have to be made here: the list entry is what lets closeMenus find them,
// and appending keeps a child after its parent. A true `groupMenu` gives the menu type that
// accepts highlight delegates, which addRow tests for with a cast.
QMenu* RichMenuRenderer::newSubmenu(QMenu* parent, const QString& title, bool groupMenu) {
    QMenu* menu = groupMenu ? new ProxyGroupMenu(title, parent) : new QMenu(title, parent);
    fitMenuToScreen(menu);
    alignItemsWithRows(menu);
    MenuKeyEquivalents::watch(root_, menu);
    menus_.append(menu);
    return menu;
}

void RichMenuRenderer::perform(const MenuItem& item) {
    if (target_)
        target_->perform(item);
}

void RichMenuRenderer::addRow(QMenu* menu, const MenuItem& item) {
    // The closures below are kept by rows and actions and run much later. They copy the item,
    // since the list it comes from may be gone by then, and hold the renderer weakly, so a call
    // after its end does nothing.
    QPointer<RichMenuRenderer> self(this);
    auto closeMenus = [self] {
        if (self)
            self->closeMenus();
    };
    ControllerFacade* controller = target_ ? target_->controller() : nullptr;

    switch (item.kind) {
    case MenuRowKind::separator:
        menu->addSeparator();
        return;
    case MenuRowKind::plain: {
        QAction* action = nullptr;
        // An item with a submenu just opens it: shortcut, tooltip, check mark and the triggered
        // handler are set for leaf items alone.
        if (item.hasSubmenu()) {
            QMenu* submenu = newSubmenu(menu, item.title, false);
            populate(submenu, item.submenu);
            action = menu->addMenu(submenu);
        } else {
            action = menu->addAction(item.title);
            action->setShortcut(item.shortcut);
            action->setToolTip(item.toolTip);
            showCheckMark(*action, item);
            connect(action, &QAction::triggered, this, [self, item] {
                if (self)
                    self->perform(item);
            });
        }
        action->setObjectName(item.id);
        action->setEnabled(item.enabled);
        if (!item.symbol.isEmpty())
            action->setIcon(menuIcon(item.symbol, item.color));
        return;
    }
    case MenuRowKind::header:
        hostRow(menu, new MenuHeaderView(controller), item);
        return;
    case MenuRowKind::statistics: {
        auto* view = new MenuResourceView(controller);
        QWidgetAction* action = hostRow(menu, view, item);
        // A click on the card, or Return on it, starts the dashboard.
        const auto open = [self, item, closeMenus] {
            if (!self)
                return;
            // The captured item is const inside the lambda, so the changed action goes into a
            // copy; the model's item keeps its own.
            MenuItem dashboard = item;
            dashboard.action = MenuAction::openNativeDashboard;
            closeMenus();
            self->perform(dashboard);
        };
        connect(view, &MenuResourceView::clicked, this, open);
        connect(action, &QAction::triggered, this, open);
        return;
    }
    case MenuRowKind::subscriptionTraffic:
        // Without traffic data the item gets no row at all rather than an empty one.
        if (item.subscriptionTraffic)
            hostRow(menu, new SubscriptionTrafficView(*item.subscriptionTraffic), item);
        return;
    case MenuRowKind::statusRow: {
        auto* row = new ProxyGroupMenuItemView(item.title, item.value, item.symbol, item.color, nullptr,
                                               &model_->nameWidths());
        QWidgetAction* action = hostRow(menu, row, item);
        // Filled right away, unlike a proxy group's submenu.
        QMenu* submenu = newSubmenu(menu, item.title, false);
        populate(submenu, item.submenu);
        action->setMenu(submenu);
        return;
    }
    case MenuRowKind::proxyGroup: {
        auto* row = new ProxyGroupMenuItemView(item.title, item.value, {}, std::nullopt, nullptr,
                                               &model_->nameWidths());
        QWidgetAction* action = hostRow(menu, row, item);
        if (auto* groupMenu = qobject_cast<ProxyGroupMenu*>(menu))
            groupMenu->addHighlightDelegate(row, row);
        // Three lookups for one row: the name leads to the row for selection changes and to the
        // action for making the submenu, and the action leads back to the name when the menu
        // reports a highlight.
        groupRows_.insert(item.groupName, row);
        groupActions_.insert(item.groupName, action);
        groupOfAction_.insert(action, item.groupName);
        // The submenu is made as the row is first highlighted (by the pointer or the keys), before
        // the menu looks for a submenu to open: most groups are never opened, and a menu costs
        // more to make than its row. One connection per menu serves all its rows.
        if (!groupHosts_.contains(menu)) {
            // The set keeps the connection to one per menu. Connecting for each row would run
            // onHovered once per group row on every highlight.
            groupHosts_.insert(menu);
            connect(menu, &QMenu::hovered, this, &RichMenuRenderer::onHovered);
        }
        if (item.iconURL && imageLoader_)
            loadGroupIcon(QPointer<QObject>(row), *item.iconURL, *imageLoader_, row->devicePixelRatioF());
        return;
    }
    case MenuRowKind::proxyModeRow: {
        auto* row = new ProxyModeMenuItemView(item.title, item.payload.value<ProxyMode>(), item.color);
        // Remembered so that onModeChanged can update the row while the menu is open.
        modeRow_ = row;
        QWidgetAction* action = hostRow(menu, row, item);
        // Lit by the menu's active row: while its submenu is open no leave event comes.
        if (auto* groupMenu = qobject_cast<ProxyGroupMenu*>(menu))
            groupMenu->addHighlightDelegate(row, row);
        QMenu* submenu = newSubmenu(menu, item.title, false);
        populate(submenu, item.submenu);
        action->setMenu(submenu);
        return;
    }
    case MenuRowKind::descriptionRow: {
        auto* row = new DescriptionMenuItemView(item.title, item.description, item.checked, [self, item] {
            if (self)
                self->perform(item);
        });
        row->setCloseMenu(closeMenus);
        hostRow(menu, row, item);
        return;
    }
    case MenuRowKind::proxyModeOption: {
        auto* row = new ProxyModeOptionView(item.title, item.description, item.payload.value<ProxyMode>(),
                                            item.checked, [self, item] {
                                                if (self)
                                                    self->perform(item);
                                            });
        row->setCloseMenu(closeMenus);
        // Options are collected in a list because a mode change concerns more than one: the old
        // option loses its mark and the new one gains it.
        modeOptions_.append(row);
        hostRow(menu, row, item);
        return;
    }
    case MenuRowKind::speedTest:
        hostRow(
            menu,
            new SpeedTestItemView(item.groupName, model_->delayClient(), target_ ? target_->bus() : nullptr),
            item);
        return;
    case MenuRowKind::proxyNode: {
        auto* row = new ProxyItemView(
            item.title, item.delay, item.checked,
            [self, item] {
                if (self)
                    self->perform(item);
            },
            nullptr, &model_->nameWidths());
        row->setCloseMenu(closeMenus);
        QWidgetAction* action = hostRow(menu, row, item);
        // The action carries the checked state alongside the painted row; onSelectionChanged has
        // to update both.
        action->setCheckable(true);
        action->setChecked(item.checked);
        if (auto* groupMenu = qobject_cast<ProxyGroupMenu*>(menu))
            groupMenu->addHighlightDelegate(row, row);
        // One row, two keys. A node listed in two filled groups has two rows under its name, so
        // one delay change reaches both, while a selection change looks under the group's name and
        // leaves the other group's row alone.
        nodesByProxy_[item.title].append(row);
        nodesByGroup_[item.groupName].append(row);
        return;
    }
    }
}

// Runs each time the submenu is about to show. Having actions is the mark of being filled, so a
// second opening returns early and keeps the rows; a group whose model list is empty is asked for
// again.
void RichMenuRenderer::fillGroupSubmenu(const QString& groupName) {
    QMenu* submenu = groupSubmenu(groupName);
    if (!submenu || !submenu->actions().isEmpty())
        return;
    const QList<MenuItem> rows = model_->groupSubmenu(groupName);
    // Each name is measured once, here, for the menu's width and for its row.
    NameWidths& widths = model_->nameWidths();
    // With a widest name of 150 pixels, below the cap, the minimum width becomes 150 + 95 = 245.
    // With no node rows it is just the extra 95.
    int widest = 0;
    for (const MenuItem& row : rows) {
        if (row.kind == MenuRowKind::proxyNode)
            widest = std::max(widest, widths.width(row.title));
    }
    // Names wider than the cap are elided, so the cap bounds the width too.
    submenu->setMinimumWidth(std::min(widest, kMaxNameWidth) + kNodeMenuExtraWidth);
    // Painting is held back while the rows go in, so a long group is drawn once and not after each
    // addition.
    submenu->setUpdatesEnabled(false);
    populate(submenu, rows);
    submenu->setUpdatesEnabled(true);
}

// Makes the submenu on first request and returns the same one afterwards, so onHovered may call it
// on every highlight. The result is still empty; fillGroupSubmenu adds the rows.
QMenu* RichMenuRenderer::groupSubmenu(const QString& groupName) {
    if (QMenu* made = groupMenus_.value(groupName))
        return made;
    const QPointer<QWidgetAction> action = groupActions_.value(groupName);
    // The host menu is the action's parent, as set by hostRow. An unknown group, or one whose
    // action is already deleted, gives null.
    auto* host = action ? qobject_cast<QMenu*>(action->parent()) : nullptr;
    if (!host)
        return nullptr;
    // The static cast relies on the `true` argument, with which newSubmenu creates a
    // ProxyGroupMenu.
    auto* submenu = static_cast<ProxyGroupMenu*>(newSubmenu(host, groupName, true));
    submenu->setObjectName(action->objectName() + QStringLiteral(".menu"));
    groupMenus_.insert(groupName, submenu);
    action->setMenu(submenu);
    QPointer<RichMenuRenderer> self(this);
    // Filling on aboutToShow comes before the menu is laid out on screen, so it opens with its
    // rows in place.
    connect(submenu, &QMenu::aboutToShow, this, [self, groupName] {
        if (self)
            self->fillGroupSubmenu(groupName);
    });
    return submenu;
}

void RichMenuRenderer::onHovered(QAction* action) {
    // Other kinds of rows in the same menu report highlights too; they are not in the hash and are
    // ignored.
    const auto group = groupOfAction_.constFind(action);
    if (group != groupOfAction_.cend())
        groupSubmenu(*group);
}

void RichMenuRenderer::closeMenus() {
    // Submenus were made after their parents: close from the newest.
    for (auto it = menus_.crbegin(); it != menus_.crend(); ++it) {
        // Entries of deleted menus have turned null and are skipped, as are menus not on screen,
        // such as group submenus made by a highlight but not opened.
        if (*it && (*it)->isVisible())
            (*it)->hide();
    }
}

// Measures the name as shownName returns it, not the raw name, since the two may differ in width.
int RichMenuRenderer::maximumNodeNameWidth(const QStringList& names) {
    const QFontMetrics metrics(MenuRowStyle::menuFont());
    int widest = 0;
    for (const QString& name : names)
        widest = std::max(widest, metrics.horizontalAdvance(names::shownName(name)));
    return widest;
}

void RichMenuRenderer::onModeChanged(ProxyMode mode) {
    if (modeRow_)
        modeRow_->updateMode(mode);
    for (const QPointer<ProxyModeOptionView>& option : std::as_const(modeOptions_)) {
        if (option)
            option->handleProxyModeChanged(mode);
    }
}

// Updates the group's own row first, then its node rows. A group whose submenu has not been filled
// has no node rows yet; they are built from the model when it opens.
void RichMenuRenderer::onSelectionChanged(const QString& groupName, const QString& node) {
    if (const QPointer<ProxyGroupMenuItemView> row = groupRows_.value(groupName))
        row->handleSelectionChanged(groupName, node);
    const auto nodes = nodesByGroup_.constFind(groupName);
    if (nodes == nodesByGroup_.cend())
        return;
    for (const QPointer<ProxyItemView>& row : *nodes) {
        if (!row)
            continue;
        // When a group moves from node A to node B, A's row compares false and B's true, so a
        // single pass clears the old mark and sets the new one.
        const bool selected = row->proxyName() == node;
        row->updateSelection(selected);
        if (QAction* action = row->enclosingAction())
            action->setChecked(selected);
    }
}

// Reaches the node's rows in every filled group; unfilled groups have none to update.
void RichMenuRenderer::onDelayChanged(const QString& proxyName, qint64 delay) {
    const auto rows = nodesByProxy_.constFind(proxyName);
    if (rows == nodesByProxy_.cend())
        return;
    for (const QPointer<ProxyItemView>& row : *rows) {
        if (row)
            row->setDelay(delay);
    }
}

} // namespace tarnwick::shell

#include "moc_RichMenuRenderer.cpp"
