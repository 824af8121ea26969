/*
 * Renders a MenuModel as a QMenu of plain actions. render() makes the root menu and a renderer
 * that lives as its child; addEntry() turns each row into actions and files those that change
 * later. Signals from the model and changes in the controller's state then rewrite texts and check
 * marks in place, without rebuilding the menu. A proxy group's submenu stays empty until it first
 * opens, and its node actions are filed only then, so the update slots must cope with groups that
 * have none.
 */
#include "menubar/shell/PlainMenuRenderer.h"

#include "common/i18n/Localization.h"
#include "menubar/shell/GroupDelayTest.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuHeaderView.h"
#include "menubar/shell/MenuKeyEquivalents.h"
#include "menubar/shell/MenuResourceView.h"
#include "menubar/shell/ProxyItemView.h"
#include "menubar/shell/SubscriptionTrafficView.h"
#include "menubar/shell/SymbolIcons.h"

#include <QCursor>

namespace tarnwick::shell {

namespace {

// Ties a root menu to its renderer: render() writes this property and of() reads it.
const char* const kPlainRendererProperty = "tarnwickPlainMenuRenderer";

// "Auto" with "Node 1" gives "Auto: Node 1"; an empty value leaves the title without a colon.
QString titleWithValue(const QString& title, const QString& value) {
    return value.isEmpty() ? title : title + QStringLiteral(": ") + value;
}

// Without a controller the text is that of a disconnected kernel.
QString headerText(ControllerFacade* controller) {
    const KernelStatusCapsule capsule =
        controller ? KernelStatusCapsule::from(controller->state().core().connectionStatus,
                                               controller->state().profile().missingProfile())
                   : KernelStatusCapsule::from(api::ConnectionStatus::disconnected());
    QString text = i18n::localized("Tarnwick") + QStringLiteral(" · ") + capsule.text;
    if (!capsule.detail.isEmpty())
        text += QStringLiteral(" · ") + capsule.detail;
    return text;
}

// The row must carry a subscription record, which is dereferenced unchecked; addEntry() tests for
// it first. An empty provider name, reset text or remaining label takes its separator with it.
QString subscriptionText(const MenuItem& item) {
    const SubscriptionTrafficCard card = SubscriptionTrafficCard::from(*item.subscriptionTraffic);
    QString text = card.providerName.isEmpty() ? QString() : card.providerName + QStringLiteral(": ");
    text += card.expiryText;
    if (!card.resetText.isEmpty())
        text += QStringLiteral(" · ") + card.resetText;
    text += QStringLiteral(" · ");
    if (!card.remainingLabel.isEmpty())
        text += card.remainingLabel + QLatin1Char(' ');
    return text + card.amountText + QLatin1Char(' ') + card.totalText;
}

} // namespace

// The renderer belongs to the returned menu and goes with it. The menu belongs to `parent`, or to
// the caller when that is null.
QMenu* PlainMenuRenderer::render(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target,
                                 QWidget* parent) {
    auto* root = new QMenu(parent);
    root->setObjectName(QStringLiteral("statusItemContextMenu"));
    root->setToolTipsVisible(true); // a disabled item says why
    fitMenuToScreen(root);
    // The root is watched before any submenu. Key handling closes menus from the newest back, so
    // the root closes last.
    MenuKeyEquivalents::watch(root, root);
    auto* renderer = new PlainMenuRenderer(std::move(model), target, root);
    root->setProperty(kPlainRendererProperty, QVariant::fromValue(static_cast<QObject*>(renderer)));
    // `model` was moved into the renderer above, so the rows must be read through its member.
    renderer->populate(root, renderer->model_->items());
    // The menu may outlive the builder, so the handlers below hold it weakly and skip it once it
    // is gone.
    QPointer<MenuBarContentBuilder> weakTarget(target);
    QPointer<PlainMenuRenderer> weakRenderer(renderer);
    connect(root, &QMenu::aboutToShow, renderer, [weakTarget, weakRenderer, root] {
        // Live changes are ignored while the menu is hidden; this brings the texts up to date
        // before it appears.
        if (weakRenderer)
            weakRenderer->refreshLiveTexts();
        if (!weakTarget)
            return;
        refreshWebDashboardEntry(root, *weakTarget);
        weakTarget->menuWillOpen();
    });
    connect(root, &QMenu::aboutToHide, renderer, [weakTarget] {
        if (weakTarget)
            weakTarget->menuDidClose();
    });
    return root;
}

// Null for a menu without the property, submenus included, since render() sets it on the root
// alone.
PlainMenuRenderer* PlainMenuRenderer::of(const QMenu* menu) {
    if (!menu)
        return nullptr;
    return qobject_cast<PlainMenuRenderer*>(menu->property(kPlainRendererProperty).value<QObject*>());
}

// Holding the model by shared pointer keeps it alive as long as the menu that shows it.
PlainMenuRenderer::PlainMenuRenderer(std::shared_ptr<MenuModel> model, MenuBarContentBuilder* target,
                                     QMenu* root)
    : QObject(root)
    , model_(std::move(model))
    , target_(target)
    , root_(root) {
    connect(model_.get(), &MenuModel::proxyModeChanged, this, &PlainMenuRenderer::onModeChanged);
    connect(model_.get(), &MenuModel::groupSelectionChanged, this, &PlainMenuRenderer::onSelectionChanged);
    connect(model_.get(), &MenuModel::proxyDelayChanged, this, &PlainMenuRenderer::onDelayChanged);
    if (target && target->controller()) {
        // Live figures only while the menu shows them.
        const auto refreshShown = [this] {
            if (root_->isVisible())
                refreshLiveTexts();
        };
        const controller::PublishedState& state = target->controller()->state();
        state.onChange(this, refreshShown, &controller::CoreRunState::connectionStatus);
        // Memory and totals have no watch of their own here; they are reread whenever the traffic
        // or the connection status changes.
        state.onChange(this, refreshShown, &controller::LiveFigures::traffic);
    }
}

// Measures with a fresh cache, for a single title. Code that handles many names should pass a
// shared NameWidths to the other overload.
QString PlainMenuRenderer::groupTitle(const QString& groupName, const QString& node) {
    NameWidths widths;
    return groupTitle(widths, groupName, node);
}

// Group and node are shortened separately, so a long group name can't push the node out of sight.
QString PlainMenuRenderer::groupTitle(NameWidths& widths, const QString& groupName, const QString& node) {
    return titleWithValue(widths.elided(groupName), widths.elided(node));
}

QString PlainMenuRenderer::nodeTitle(const QString& proxyName, std::optional<qint64> delay) {
    return withBadge(NameWidths().elided(proxyName), delay);
}

// Expects a name that is already shortened. The badge is added afterwards, so shortening can't cut
// it off.
QString PlainMenuRenderer::withBadge(const QString& shownName, std::optional<qint64> delay) {
    const auto badge = ProxyItemView::badgeFor(delay);
    return badge ? shownName + QStringLiteral("  (") + badge->text + QLatin1Char(')') : shownName;
}

QString PlainMenuRenderer::fullNameTip(const QString& name) {
    NameWidths widths;
    return fullNameTip(widths, name);
}

// Empty when the name fits, because the row then already shows all of it.
QString PlainMenuRenderer::fullNameTip(NameWidths& widths, const QString& name) {
    return widths.isElided(name) ? name : QString();
}

void PlainMenuRenderer::populate(QMenu* menu, const QList<MenuItem>& items) {
    for (const MenuItem& item : items)
        addEntry(menu, item);
}

// Sets neither the enabled state nor the tooltip, and leaves screen fitting and key watching to
// the caller. Group rows use it directly to put that work off until they open.
QAction* PlainMenuRenderer::addBareSubmenu(QMenu* menu, const MenuItem& item, const QString& title) {
    auto* submenu = new QMenu(title, menu);
    submenu->setObjectName(item.id + QStringLiteral(".menu"));
    QAction* action = menu->addMenu(submenu);
    action->setObjectName(item.id);
    if (!item.symbol.isEmpty())
        action->setIcon(menuIcon(item.symbol, item.color));
    return action;
}

// For submenus filled at once: fitting and key watching are set up straight away.
QAction* PlainMenuRenderer::addSubmenu(QMenu* menu, const MenuItem& item, const QString& title) {
    QAction* action = addBareSubmenu(menu, item, title);
    fitMenuToScreen(action->menu());
    MenuKeyEquivalents::watch(root_, action->menu());
    return action;
}

void PlainMenuRenderer::perform(const MenuItem& item) {
    if (target_)
        target_->perform(item);
}

void PlainMenuRenderer::addEntry(QMenu* menu, const MenuItem& item) {
    QPointer<PlainMenuRenderer> self(this);
    auto plainAction = [&](const QString& text) {
        QAction* action = menu->addAction(text);
        action->setObjectName(item.id);
        action->setEnabled(item.enabled);
        action->setToolTip(item.toolTip);
        action->setShortcut(item.shortcut);
        if (!item.symbol.isEmpty())
            action->setIcon(menuIcon(item.symbol, item.color));
        if (item.action != MenuAction::none)
            connect(action, &QAction::triggered, this, [self, item] {
                if (self)
                    self->perform(item);
            });
        return action;
    };

    switch (item.kind) {
    case MenuRowKind::separator:
        menu->addSeparator();
        return;
    case MenuRowKind::header:
        // Kept so that refreshLiveTexts() can rewrite it. It is disabled afterwards because
        // plainAction() has just applied the row's own state.
        headerAction_ = plainAction(headerText(target_ ? target_->controller() : nullptr));
        headerAction_->setEnabled(false);
        return;
    case MenuRowKind::statistics:
        // Three actions, one for each line of linesFor(), with ids ending in .0, .1 and .2. They
        // start blank and get their text from the refresh after the loop.
        for (int i = 0; i < 3; ++i) {
            QAction* line = plainAction(QString());
            line->setObjectName(item.id + QLatin1Char('.') + QString::number(i));
            // Plain menus cannot hold the traffic card: a click shows it in a small window.
            line->setEnabled(true);
            connect(line, &QAction::triggered, this, [self, item] {
                if (!self)
                    return;
                // The captured row is const, so a copy carries the dashboard action that a click
                // on the card performs.
                MenuItem open = item;
                open.action = MenuAction::openNativeDashboard;
                MenuResourceView::showPopup(self->target_ ? self->target_->controller() : nullptr,
                                            QCursor::pos(), [self, open] {
                                                if (self)
                                                    self->perform(open);
                                            });
            });
            statisticsActions_.append(line);
        }
        refreshLiveTexts();
        return;
    case MenuRowKind::subscriptionTraffic:
        // Without a subscription record the row is left out altogether.
        if (item.subscriptionTraffic)
            plainAction(subscriptionText(item))->setEnabled(false);
        return;
    case MenuRowKind::plain:
        if (item.hasSubmenu()) {
            QAction* action = addSubmenu(menu, item, item.title);
            populate(action->menu(), item.submenu);
            // addSubmenu() doesn't apply the enabled state, so it is set here.
            action->setEnabled(item.enabled);
        } else {
            showCheckMark(*plainAction(item.title), item);
        }
        return;
    case MenuRowKind::statusRow: {
        QAction* action = addSubmenu(menu, item, titleWithValue(item.title, item.value));
        populate(action->menu(), item.submenu);
        return;
    }
    case MenuRowKind::proxyModeRow: {
        modeAction_ = addSubmenu(menu, item, titleWithValue(item.title, item.value));
        // The payload is stored on the action as well, since the row itself is not kept.
        modeAction_->setProperty("mode", item.payload);
        populate(modeAction_->menu(), item.submenu);
        return;
    }
    case MenuRowKind::proxyGroup: {
        // Most groups are never opened: what their menus need only when open comes with the first
        // opening (the keys, as the menu is filled), through one connection for all of it.
        NameWidths& widths = model_->nameWidths();
        QAction* action = addBareSubmenu(menu, item, groupTitle(widths, item.title, item.value));
        QMenu* submenu = action->menu();
        submenu->setToolTipsVisible(true);
        action->setToolTip(fullNameTip(widths, item.title));
        // Filed by group name: onSelectionChanged() finds the title to rewrite here, and
        // fillGroupSubmenu() finds the menu to fill.
        groupActions_.insert(item.groupName, action);
        groupMenus_.insert(item.groupName, submenu);
        const QString groupName = item.groupName;
        connect(submenu, &QMenu::aboutToShow, this, [self, submenu, groupName] {
            fitOpeningMenu(submenu);
            if (self)
                self->fillGroupSubmenu(groupName);
        });
        return;
    }
    case MenuRowKind::descriptionRow:
    case MenuRowKind::proxyModeOption: {
        QAction* action = plainAction(item.title);
        action->setCheckable(true);
        action->setChecked(item.checked);
        // The description replaces the tooltip set by plainAction().
        action->setToolTip(item.description);
        if (item.kind == MenuRowKind::proxyModeOption) {
            // onModeChanged() compares this property with the new mode to move the check mark.
            action->setProperty("mode", item.payload);
            modeOptions_.append(action);
        }
        return;
    }
    case MenuRowKind::speedTest: {
        // Made without plainAction(), because a click must start the test on this very action,
        // whose text and state change while it runs, instead of going through perform().
        QAction* action = menu->addAction(item.title);
        action->setObjectName(item.id);
        const QString groupName = item.groupName;
        connect(action, &QAction::triggered, this, [self, action, groupName] {
            if (self)
                self->runDelayTest(action, groupName);
        });
        return;
    }
    case MenuRowKind::proxyNode: {
        NameWidths& widths = model_->nameWidths();
        const QString shownName = widths.elided(item.title);
        QAction* action = plainAction(withBadge(shownName, item.delay));
        action->setToolTip(fullNameTip(widths, item.title));
        action->setCheckable(true);
        action->setChecked(item.checked);
        // The entry keeps the shortened name without its badge, so a new delay can be shown
        // without measuring the name again.
        const NodeEntry entry{action, item.groupName, item.title, shownName};
        // Filed twice because the two updates differ in reach: a delay belongs to the proxy in
        // whatever group it appears, a check mark to one group.
        nodesByProxy_[item.title].append(entry);
        nodesByGroup_[item.groupName].append(entry);
        return;
    }
    }
}

void PlainMenuRenderer::runDelayTest(QAction* action, const QString& groupName) {
    // The model holds the client weakly. If it is gone the click does nothing; otherwise the
    // locked pointer is handed on to the test.
    std::shared_ptr<GroupDelayClient> client = model_->delayClient().lock();
    if (!client)
        return;
    QPointer<QAction> weakAction(action);
    // The callback reports only start and end. It relabels the row and disables it meanwhile, so a
    // second click can't start another test from it. Delays reach the rows through the model's
    // signal.
    runGroupDelayTest(
        std::move(client), groupName, target_ ? target_->bus() : nullptr, [weakAction](bool testing) {
            // The menu may be destroyed before the test ends.
            if (!weakAction)
                return;
            weakAction->setText(testing ? i18n::localized("testing") : i18n::localized("delay_test"));
            weakAction->setEnabled(!testing);
        });
}

// Runs at each opening but fills once: a menu that has rows is left alone, and the update slots
// keep those rows current. Changes from before the first opening are not lost, as the model builds
// the rows from its latest selections and delays.
void PlainMenuRenderer::fillGroupSubmenu(const QString& groupName) {
    QMenu* submenu = groupMenus_.value(groupName);
    if (!submenu || !submenu->actions().isEmpty())
        return;
    MenuKeyEquivalents::watch(root_, submenu);
    populate(submenu, model_->groupSubmenu(groupName));
}

// Null for an unknown group, and a menu without rows until its first opening.
QMenu* PlainMenuRenderer::groupSubmenu(const QString& groupName) const {
    return groupMenus_.value(groupName);
}

void PlainMenuRenderer::refreshLiveTexts() {
    ControllerFacade* controller = target_ ? target_->controller() : nullptr;
    if (headerAction_)
        headerAction_->setText(headerText(controller));
    if (statisticsActions_.isEmpty())
        return;
    // The statistics row's three lines, read through the same formatter as the rich row.
    const QStringList lines = MenuResourceView::linesFor(controller);
    // Stops at the shorter of the two lists, so neither is read past its end.
    for (qsizetype i = 0; i < statisticsActions_.size() && i < lines.size(); ++i) {
        if (statisticsActions_.at(i))
            statisticsActions_.at(i)->setText(lines.at(i));
    }
}

void PlainMenuRenderer::onModeChanged(ProxyMode mode) {
    // The model updates its rows before it signals, so the value read here is already the new
    // mode's title.
    if (const MenuItem* row = model_->find(QStringLiteral("proxyMode")); row && modeAction_)
        modeAction_->setText(titleWithValue(row->title, row->value));
    for (const QPointer<QAction>& option : std::as_const(modeOptions_)) {
        if (option)
            option->setChecked(option->property("mode").value<ProxyMode>() == mode);
    }
}

// The title changes even if the submenu was never opened; there are then no node rows to check.
void PlainMenuRenderer::onSelectionChanged(const QString& groupName, const QString& node) {
    if (const QPointer<QAction> action = groupActions_.value(groupName))
        action->setText(groupTitle(model_->nameWidths(), groupName, node));
    const auto nodes = nodesByGroup_.constFind(groupName);
    if (nodes == nodesByGroup_.cend())
        return;
    for (const NodeEntry& entry : *nodes) {
        // Goes by name, so with members x, y, x and node x both x rows are checked. A node outside
        // the group leaves every row unchecked.
        if (entry.action)
            entry.action->setChecked(entry.proxyName == node);
    }
}

// Rewrites the proxy's row in each group opened so far. Groups not yet opened take the delay from
// the model when they are filled.
void PlainMenuRenderer::onDelayChanged(const QString& proxyName, qint64 delay) {
    const auto nodes = nodesByProxy_.constFind(proxyName);
    if (nodes == nodesByProxy_.cend())
        return;
    for (const NodeEntry& entry : *nodes) {
        if (entry.action)
            entry.action->setText(withBadge(entry.shownName, delay));
    }
}

} // namespace tarnwick::shell

#include "moc_PlainMenuRenderer.cpp"
