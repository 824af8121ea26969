/*
 * Composes the status menu as an ordered list of plain MenuItem values, each carrying an id, a
 * title, an optional action tag and perhaps a submenu, and wraps the list in a MenuModel.
 * buildMenu() reads the visibility switches and the proxy mode first, then appends the results of
 * the create...Item() methods from top to bottom. Those methods read controller state at that
 * moment, so a built item is a snapshot. The controller is held weakly: when it is gone, items
 * that need it become disabled placeholders or are left out, while the others are built as usual.
 * Opening the menu starts a refresh from the core without waiting for it, and rebuild requests
 * from the actions object are passed on as the builder's own signal.
 */
#include "menubar/shell/MenuBarContentBuilder.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuItemFactory.h"

namespace tarnwick::shell {

namespace {

using Kind = api::ConnectionStatus::Kind;

// Fields not named here, such as kind, payload, enabled and alternate, keep MenuItem's defaults;
// callers that need other values set them on the returned item.
MenuItem plainItem(QString id, QString title, MenuAction action, QString symbol = {},
                   MenuColor color = MenuColor::label, QKeySequence shortcut = {}) {
    MenuItem item;
    item.id = std::move(id);
    item.title = std::move(title);
    item.action = action;
    item.symbol = std::move(symbol);
    item.color = color;
    item.shortcut = std::move(shortcut);
    return item;
}

// An item that only names what is missing (no controller): no action, so never enabled.
MenuItem placeholderItem(QString id, const QString& title) {
    // The kind stays at its default too, so the row is not drawn as a status or mode row with no
    // value to show. The id matches the one the real item would have.
    MenuItem item;
    item.id = std::move(id);
    item.title = title;
    item.enabled = false;
    return item;
}

// Qt::ControlModifier is the Ctrl key, except on macOS, where Qt maps it to Command.
QKeySequence command(Qt::Key key) {
    return QKeySequence(QKeyCombination(Qt::ControlModifier, key));
}

// The Alt counterpart of command(), which lets one letter serve twice: Ctrl+R reloads the config
// while Alt+R picks the rule mode.
QKeySequence option(Qt::Key key) {
    return QKeySequence(QKeyCombination(Qt::AltModifier, key));
}

// Dereferences the controller before its first suspension, so the caller must have checked it for
// null. The pointer is taken by value, because a coroutine may outlive the caller's variables.
QCoro::Task<void> refreshOnOpen(QPointer<ControllerFacade> controller) {
    // Both start at once; the task ends when both have.
    QCoro::Task<void> mode = controller->syncProxyModeFromCore();
    QCoro::Task<void> groups = controller->loadProxyGroups(api::GroupsRead::fromCore);
    // Awaiting one after the other adds no delay, as both are already running: with 50 ms for the
    // mode and 200 ms for the groups, the whole takes about 200 ms. The controller is not touched
    // after this point, so this coroutine does not need it to survive the wait.
    co_await std::move(mode);
    co_await std::move(groups);
}

} // namespace

// The actions object is a child of the builder and is deleted with it, which is why a plain
// pointer to it is enough. It gets its own weak reference to the controller and takes over the
// hooks; the builder later reads them back through actions_->hooks().
MenuBarContentBuilder::MenuBarContentBuilder(ControllerFacade* controller, bus::NotificationBus* bus,
                                             SettingsSource settings, MenuActionHooks hooks,
                                             async::Clock& clock, QObject* parent)
    : QObject(parent)
    , controller_(controller)
    , bus_(bus)
    , settings_(std::move(settings))
    , actions_(new MenuActions(controller, std::move(hooks), clock, this)) {
    // Signal to signal: the menu's owner connects to the builder alone and need not know the
    // actions object.
    connect(actions_, &MenuActions::rebuildRequested, this, &MenuBarContentBuilder::rebuildRequested);
}

// The order of the append calls is the order of the rows. Only the optional rows depend on a
// switch; the header, proxy status, proxy mode, native dashboard, settings and quit are added in
// every build.
std::shared_ptr<MenuModel> MenuBarContentBuilder::buildMenu() {
    // Without a settings source the default visibility applies. The switches are copied out of the
    // temporary settings, so the whole build works from one consistent set.
    const MenuItemVisibility show = settings_ ? settings_().menuItemVisibility : MenuItemVisibility{};
    // Read once for both the group filter below and the model, so the two agree. Rule mode stands
    // in when there is no controller.
    const ProxyMode mode = controller_ ? controller_->state().proxies().proxyMode : ProxyMode::rule;
    QList<api::ProxyGroup> listedGroups;
    QList<MenuItem> items;
    // Room for a usual menu, to avoid regrowing; longer lists still work.
    items.reserve(40);

    items.append(createHeaderItem());
    if (show.showStatistics)
        items.append(createStatisticsItem());
    if (show.showSubscriptionTraffic && controller_) {
        const QList<api::ProviderSubscriptionInfo> traffic =
            controller_->state().proxies().subscriptionTrafficInfoList;
        // The id is made from the position, not the provider's name, since the name may be absent
        // or occur twice: the first two cards are subscriptionTraffic.0 and subscriptionTraffic.1.
        // The cards are disabled because they carry figures and no action.
        for (qsizetype i = 0; i < traffic.size(); ++i) {
            MenuItem card;
            card.kind = MenuRowKind::subscriptionTraffic;
            card.id = QStringLiteral("subscriptionTraffic.%1").arg(i);
            card.title = traffic.at(i).providerName.value_or(QString());
            card.subscriptionTraffic = traffic.at(i);
            card.enabled = false;
            items.append(std::move(card));
        }
    }
    items.append(MenuItem::separatorItem());
    items.append(createProxyStatusItem());
    if (show.showCopyProxyCommand)
        items.append(createCopyProxyCommandItems());
    items.append(MenuItem::separatorItem());
    items.append(createProxyModeItem());
    if (show.showAddRuleForWebsite)
        items.append(createAddRuleItem());
    if (show.showProxyGroups) {
        items.append(MenuItem::separatorItem());
        if (controller_) {
            const QList<api::ProxyGroup> groups = controller_->state().proxies().proxyGroups;
            for (const api::ProxyGroup& group : groups) {
                // The GLOBAL group is listed in global mode only, and any spelling of its case
                // counts. In rule mode, the groups GLOBAL, Auto and Work give rows for Auto and
                // Work.
                if (group.name.compare(QLatin1String("GLOBAL"), Qt::CaseInsensitive) == 0 &&
                    mode != ProxyMode::global)
                    continue;
                items.append(MenuItemFactory::createProxyGroupMenuItem(group));
                // Appended together with its row, so the list handed to the model holds exactly
                // the groups shown, in the same order, without the one skipped above.
                listedGroups.append(group);
            }
        }
    }
    if (show.showConfigSwitch) {
        items.append(MenuItem::separatorItem());
        items.append(createConfigSwitchItem());
    }
    items.append(MenuItem::separatorItem());
    items.append(createNativeDashboardItem());
    if (show.showDashboard)
        items.append(createDashboardItem());
    items.append(MenuItem::separatorItem());
    if (show.showKernelManagement)
        items.append(createKernelManagementItem());
    if (show.showDirectoryLocations)
        items.append(createDirectoriesItem());
    if (show.showCheckUpdate)
        items.append(createCheckUpdateItem());
    items.append(MenuItem::separatorItem());
    items.append(createSettingsItem());
    items.append(MenuItem::separatorItem());
    items.append(createQuitItem());

    // Stays empty without a controller. Being weak, it does not keep the delay client alive for as
    // long as a menu exists.
    std::weak_ptr<GroupDelayClient> client;
    if (controller_)
        client = controller_->groupDelayClient();
    // Created at the first build and then handed to each later model, so names measured for one
    // menu need not be measured again for the next. Its constructor asks for the menu font, which
    // is thereby put off until a menu is really wanted.
    if (!nameWidths_)
        nameWidths_ = std::make_shared<NameWidths>();
    // The items and the listed groups are moved into the model and must not be used below this
    // point. The bus pointer is null if the bus is already gone.
    auto model = std::make_shared<MenuModel>(std::move(items), mode, std::move(listedGroups),
                                             std::move(client), bus_.data(), nullptr, nameWidths_);
    // Needs the finished model as well as a live controller; a model of fallback items has no
    // state to follow.
    if (controller_)
        model->followChoices(controller_->state());
    return model;
}

// The flag is set first because the refresh runs synchronously up to its first suspension, and
// whatever it triggers by then must already see an open menu. The returned task is dropped on
// purpose: a QCoro task keeps running without its handle, so opening the menu does not wait for
// the core. The null check here is the one refreshOnOpen() relies on.
void MenuBarContentBuilder::menuWillOpen() {
    isMenuOpen_ = true;
    if (controller_)
        refreshOnOpen(controller_);
}

// Closing twice, or closing without a preceding open, does nothing, so menuClosed is emitted once
// per opening.
void MenuBarContentBuilder::menuDidClose() {
    if (!isMenuOpen_)
        return;
    // Cleared before the signal, so that a slot that asks isMenuOpen() while handling it gets
    // false.
    isMenuOpen_ = false;
    Q_EMIT menuClosed();
}

// The one placeholder with an empty title: without a controller the top row keeps its id but shows
// no name.
MenuItem MenuBarContentBuilder::createHeaderItem() const {
    if (!controller_)
        return placeholderItem(QStringLiteral("header"), QString());
    MenuItem item;
    item.kind = MenuRowKind::header;
    item.id = QStringLiteral("header");
    item.title = i18n::localized("Tarnwick");
    item.enabled = false;
    return item;
}

MenuItem MenuBarContentBuilder::createStatisticsItem() const {
    if (!controller_)
        return placeholderItem(QStringLiteral("statistics"), i18n::localized("statistics.title"));
    MenuItem item;
    item.kind = MenuRowKind::statistics;
    item.id = QStringLiteral("statistics");
    item.title = i18n::localized("statistics.title");
    // Enabled: a disabled row gets no clicks and draws its figures in the disabled colour. What a
    // click does is the renderer's (the card, or a popup in plain menus).
    return item;
}

// Two independent flags give four summaries for the row's value, colour and symbol. The submenu
// shows each flag separately as a checked or unchecked row.
MenuItem MenuBarContentBuilder::createProxyStatusItem() const {
    if (!controller_)
        return placeholderItem(QStringLiteral("proxyStatus"), i18n::localized("proxy_status.title"));
    const bool systemProxy = controller_->state().systemProxy().systemProxyEnabled;
    const bool enhanced = controller_->state().enhancedMode().enhancedModeEnabled;

    MenuItem item;
    item.kind = MenuRowKind::statusRow;
    item.id = QStringLiteral("proxyStatus");
    item.title = i18n::localized("proxy_status.title");
    // Both must be tested first, as either single test below would also match: with both on, the
    // system proxy branch would hide the enhanced mode.
    if (systemProxy && enhanced) {
        item.value = i18n::localized("proxy_status.both");
        item.color = MenuColor::green;
        item.symbol = QStringLiteral("shield.lefthalf.filled.badge.checkmark");
    } else if (systemProxy) {
        item.value = i18n::localized("proxy_status.system_proxy");
        item.color = MenuColor::blue;
        item.symbol = QStringLiteral("network");
    } else if (enhanced) {
        item.value = i18n::localized("proxy_status.enhanced_mode");
        item.color = MenuColor::green;
        item.symbol = QStringLiteral("bolt.shield");
    } else {
        item.value = i18n::localized("proxy_status.off");
        item.color = MenuColor::gray;
        item.symbol = QStringLiteral("circle.slash");
    }

    // The row carries a toggle and no target value, so its check mark is only the state at build
    // time; the action decides the direction when it runs.
    MenuItem systemProxyRow;
    systemProxyRow.kind = MenuRowKind::descriptionRow;
    systemProxyRow.id = QStringLiteral("proxyStatus.systemProxy");
    systemProxyRow.title = i18n::localized("system_proxy.title");
    systemProxyRow.description = i18n::localized("system_proxy.description");
    systemProxyRow.checked = systemProxy;
    systemProxyRow.shortcut = command(Qt::Key_S);
    systemProxyRow.action = MenuAction::toggleSystemProxy;

    MenuItem enhancedRow;
    enhancedRow.kind = MenuRowKind::descriptionRow;
    enhancedRow.id = QStringLiteral("proxyStatus.enhancedMode");
    enhancedRow.title = i18n::localized("system_proxy.enhanced_mode");
    enhancedRow.description = i18n::localized("enhanced_mode.description");
    enhancedRow.checked = enhanced;
    enhancedRow.shortcut = command(Qt::Key_E);
    enhancedRow.action = MenuAction::toggleEnhancedMode;

    item.submenu = {systemProxyRow, enhancedRow};
    return item;
}

// Both commands share symbol and colour and differ in title, action and shortcut: Ctrl+C copies
// the local one, and adding Alt gives the external one, marked as the alternate. Neither needs the
// controller to be built.
QList<MenuItem> MenuBarContentBuilder::createCopyProxyCommandItems() const {
    MenuItem local = plainItem(QStringLiteral("copyProxyCommand"), i18n::localized("menu.copy_proxy_command"),
                               MenuAction::copyProxyCommand, QStringLiteral("terminal"), MenuColor::indigo,
                               command(Qt::Key_C));
    MenuItem external = plainItem(
        QStringLiteral("copyProxyCommandExternal"), i18n::localized("menu.copy_proxy_command_external"),
        MenuAction::copyProxyCommandExternal, QStringLiteral("terminal"), MenuColor::indigo,
        QKeySequence(QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_C)));
    external.alternate = true;
    return {local, external};
}

// The mode appears twice: the parent row shows the current one as text, symbol and payload, and
// each submenu row carries the mode it would set.
MenuItem MenuBarContentBuilder::createProxyModeItem() const {
    if (!controller_)
        return placeholderItem(QStringLiteral("proxyMode"), i18n::localized("proxy_mode.title"));
    const ProxyMode mode = controller_->state().proxies().proxyMode;

    MenuItem item;
    item.kind = MenuRowKind::proxyModeRow;
    item.id = QStringLiteral("proxyMode");
    item.title = i18n::localized("proxy_mode.title");
    item.value = i18n::localized(proxyModeDisplayNameKey(mode));
    item.symbol = proxyModeSymbol(mode);
    item.color = MenuColor::blue;
    item.payload = QVariant::fromValue(mode);

    struct Option {
        ProxyMode mode;
        const char* id;
        QString title;
        QString description;
        Qt::Key key;
    };
    // Deliberately not static: the titles and descriptions are looked up anew in each build,
    // whereas a static table would keep the texts of the first one. The ids are fixed and not
    // translated.
    const Option options[] = {
        {ProxyMode::direct, "proxyMode.direct", i18n::localized("proxy_mode.direct"),
         i18n::localized("proxy_mode.direct.description"), Qt::Key_D},
        {ProxyMode::global, "proxyMode.global", i18n::localized("proxy_mode.global"),
         i18n::localized("proxy_mode.global.description"), Qt::Key_G},
        {ProxyMode::rule, "proxyMode.rule", i18n::localized("proxy_mode.rule"),
         i18n::localized("proxy_mode.rule.description"), Qt::Key_R},
    };
    for (const Option& option : options) {
        MenuItem row;
        row.kind = MenuRowKind::proxyModeOption;
        row.id = QString::fromLatin1(option.id);
        row.title = option.title;
        row.description = option.description;
        // Each mode occurs once in the table, so no more than one row is checked.
        row.checked = option.mode == mode;
        // Qualified because the loop variable hides the function of the same name.
        row.shortcut = shell::option(option.key);
        row.action = MenuAction::setProxyMode;
        row.payload = QVariant::fromValue(option.mode);
        item.submenu.append(std::move(row));
    }
    return item;
}

MenuItem MenuBarContentBuilder::createAddRuleItem() const {
    return plainItem(QStringLiteral("addRule"), i18n::localized("menu.add_rule_for_website"),
                     MenuAction::addRuleForCurrentWebsite, QStringLiteral("plus.app"), MenuColor::teal);
}

// The parent row names the selected config, and its submenu lists the configs followed by the
// import, subscription and file commands. What is selected, and whether it has a path, is read
// once at the start, so the label, check marks and enabled states agree.
MenuItem MenuBarContentBuilder::createConfigSwitchItem() const {
    if (!controller_)
        return placeholderItem(QStringLiteral("config"), i18n::localized("config.switch_title"));
    const QList<profiles::ConfigItem> configs = controller_->availableConfigs();
    // A copy, not a reference into the state: the reference to the selected name below points into
    // it and is used until the end of the method.
    const profiles::ClashConfiguration configuration = controller_->state().profile().configuration;
    const std::optional<QString>& selected = configuration.selectedConfigName;
    const bool hasSubscriptions = !controller_->subscriptions().isEmpty();
    const bool hasSelectedPath = configuration.selectedConfigPath().has_value();

    QString label;
    if (!selected) {
        label = i18n::localized("config.placeholder.select");
    } else {
        // The file name is the fallback label. With home.yaml selected and listed under the
        // display name Home, the row shows Home; if the list no longer holds that file, it shows
        // home.yaml.
        label = *selected;
        for (const profiles::ConfigItem& config : configs) {
            if (config.fileName == *selected) {
                label = config.displayName;
                break;
            }
        }
    }

    MenuItem item;
    item.kind = MenuRowKind::statusRow;
    item.id = QStringLiteral("config");
    item.title = i18n::localized("config.switch_title");
    // Only the parent row's label is shortened; the submenu entries below show the full display
    // name.
    item.value = names::shownName(shortenedLabel(label));
    item.symbol = QStringLiteral("square.stack.3d.up");
    item.color = MenuColor::orange;

    for (const profiles::ConfigItem& config : configs) {
        MenuItem entry;
        entry.id = QStringLiteral("config.item.") + config.fileName;
        entry.title = names::shownName(config.displayName);
        entry.action = MenuAction::switchConfig;
        // Selection goes by file name, in the payload as in the check mark, since a display name
        // is only text for the user and need not tell two configs apart.
        entry.payload = config.fileName;
        entry.checkable = true;
        // With nothing selected, no entry is checked.
        entry.checked = selected && config.fileName == *selected;
        item.submenu.append(std::move(entry));
    }
    // Added only after at least one entry, so that an empty list does not make the submenu begin
    // with a separator.
    if (!configs.isEmpty())
        item.submenu.append(MenuItem::separatorItem());
    item.submenu.append(plainItem(QStringLiteral("config.import"), i18n::localized("config.import_local"),
                                  MenuAction::importConfig));
    item.submenu.append(MenuItem::separatorItem());
    item.submenu.append(plainItem(QStringLiteral("config.addSubscription"),
                                  i18n::localized("config.add_subscription"), MenuAction::addSubscription));
    MenuItem updateAll =
        plainItem(QStringLiteral("config.updateAll"), i18n::localized("config.update_all_subscriptions"),
                  MenuAction::updateAllSubscriptions, {}, MenuColor::label, command(Qt::Key_U));
    // Stays visible but disabled when there are no subscriptions to update.
    updateAll.enabled = hasSubscriptions;
    item.submenu.append(std::move(updateAll));
    item.submenu.append(MenuItem::separatorItem());
    MenuItem edit = plainItem(QStringLiteral("config.edit"), i18n::localized("config.edit_title"),
                              MenuAction::editConfig, {}, MenuColor::label, command(Qt::Key_O));
    // Editing and revealing both need the path of a selected config and are disabled without one.
    // Reload, placed between them, does not depend on it here.
    edit.enabled = hasSelectedPath;
    item.submenu.append(std::move(edit));
    item.submenu.append(plainItem(QStringLiteral("config.reload"), i18n::localized("config.reload_title"),
                                  MenuAction::reloadConfig, {}, MenuColor::label, command(Qt::Key_R)));
    MenuItem reveal = plainItem(QStringLiteral("config.reveal"), i18n::localized("config.reveal_in_finder"),
                                MenuAction::revealConfigInFinder);
    reveal.enabled = hasSelectedPath;
    item.submenu.append(std::move(reveal));
    return item;
}

MenuItem MenuBarContentBuilder::createNativeDashboardItem() const {
    return plainItem(QStringLiteral("nativeDashboard"), i18n::localized("menu.native_dashboard"),
                     MenuAction::openNativeDashboard, QStringLiteral("gauge"), MenuColor::blue,
                     command(Qt::Key_M));
}

// Also called through webDashboardItem() when an existing menu is refreshed, so the rule for
// enabling the entry lives here alone.
MenuItem MenuBarContentBuilder::createDashboardItem() const {
    MenuItem item =
        plainItem(QStringLiteral("dashboard"), i18n::localized("footer.dashboard"), MenuAction::openDashboard,
                  QStringLiteral("macwindow"), MenuColor::blue, command(Qt::Key_D));
    // Without the files the core would serve an empty address.
    const MenuActionHooks& hooks = actions_->hooks();
    // A folder returned by the hook means that its files are missing: the item is disabled and the
    // tooltip names that folder. An unset hook counts as nothing missing and leaves the item
    // enabled.
    if (const std::optional<QString> folder =
            hooks.missingWebDashboard ? hooks.missingWebDashboard() : std::nullopt) {
        item.enabled = false;
        item.toolTip = i18n::localized(QStringLiteral("web_dashboard.failed.no_web_ui")).arg(*folder);
    }
    return item;
}

// The submenu offers what fits the connection status: stop and restart when connected, otherwise
// start alone.
MenuItem MenuBarContentBuilder::createKernelManagementItem() const {
    if (!controller_)
        return placeholderItem(QStringLiteral("kernel"), i18n::localized("kernel.management"));
    const Kind status = controller_->state().core().connectionStatus.kind();

    MenuItem item;
    item.id = QStringLiteral("kernel");
    item.title = i18n::localized("kernel.management");
    item.symbol = QStringLiteral("cpu");
    // Orange while connecting, green when connected, and gray for every other status.
    item.color = status == Kind::connecting  ? MenuColor::orange
                 : status == Kind::connected ? MenuColor::green
                                             : MenuColor::gray;
    if (status == Kind::connected) {
        item.submenu.append(
            plainItem(QStringLiteral("kernel.stop"), i18n::localized("kernel.stop"), MenuAction::stopKernel));
        item.submenu.append(plainItem(QStringLiteral("kernel.restart"), i18n::localized("kernel.restart"),
                                      MenuAction::restartKernel));
    } else {
        MenuItem start = plainItem(QStringLiteral("kernel.start"), i18n::localized("kernel.start"),
                                   MenuAction::startKernel);
        // Disabled while a connection is being made, so the menu does not offer a second start; in
        // the remaining states it can be used.
        start.enabled = status != Kind::connecting;
        item.submenu.append(std::move(start));
    }
    return item;
}

// The parent has no action of its own and serves to hold the submenu. The entries carry no path,
// only an action tag, so the folder is determined when the action runs.
MenuItem MenuBarContentBuilder::createDirectoriesItem() const {
    MenuItem item = plainItem(QStringLiteral("directories"), i18n::localized("settings.directories.title"),
                              MenuAction::none, QStringLiteral("folder"), MenuColor::orange);
    item.submenu = {
        plainItem(QStringLiteral("directories.user"), i18n::localized("settings.directories.user_dir"),
                  MenuAction::openUserDirectory),
        plainItem(QStringLiteral("directories.config"), i18n::localized("settings.directories.user_config"),
                  MenuAction::openUserConfigDirectory),
        plainItem(QStringLiteral("directories.work"), i18n::localized("settings.directories.work_dir"),
                  MenuAction::openWorkDirectory),
        plainItem(QStringLiteral("directories.logs"), i18n::localized("settings.directories.log_dir"),
                  MenuAction::openLogDirectory),
    };
    return item;
}

// Without a controller this is the ordinary item with no version news, not a placeholder, so
// checking for updates stays available.
MenuItem MenuBarContentBuilder::createCheckUpdateItem() const {
    const UpdateAvailability update = controller_ ? controller_->updateAvailability() : UpdateAvailability{};
    MenuItem item = plainItem(QStringLiteral("checkUpdate"), i18n::localized("footer.check_update"),
                              MenuAction::checkUpdate, QStringLiteral("arrow.triangle.2.circlepath"),
                              update.hasNewVersion ? MenuColor::red : MenuColor::teal, command(Qt::Key_K));
    // The colour follows the new-version flag alone, but the title grows only when the version is
    // known too: a latest version of 1.4.0 appends an arrow, v1.4.0 and the translated upgrade
    // note.
    if (update.hasNewVersion && update.latestVersion)
        item.title += QStringLiteral(" → v") + *update.latestVersion + QLatin1Char(' ') +
                      i18n::localized("footer.upgrade_available");
    return item;
}

MenuItem MenuBarContentBuilder::createSettingsItem() const {
    return plainItem(QStringLiteral("settings"), i18n::localized("footer.settings"),
                     MenuAction::openControlCenter, QStringLiteral("gearshape"), MenuColor::gray,
                     command(Qt::Key_Comma));
}

// Carries only the action tag; stopping the core and restoring the network settings belong to the
// quit hook.
MenuItem MenuBarContentBuilder::createQuitItem() const {
    return plainItem(QStringLiteral("quit"), i18n::localized("footer.quit"), MenuAction::quitApp,
                     QStringLiteral("xmark.circle"), MenuColor::red, command(Qt::Key_Q));
}

} // namespace tarnwick::shell

namespace tarnwick::shell {

// Finds the entry by object name among the menu's direct children, so it depends on the action
// being owned by the menu and named after the item's id, dashboard. Changing that id in one place
// only would turn this into a silent no-op. A null menu, or one without the entry because its
// switch is off, is left alone.
void refreshWebDashboardEntry(QMenu* menu, const MenuBarContentBuilder& builder) {
    QAction* entry =
        menu ? menu->findChild<QAction*>(QStringLiteral("dashboard"), Qt::FindDirectChildrenOnly) : nullptr;
    if (!entry)
        return;
    // Builds a fresh item instead of repeating the test, so an open menu and a new one follow the
    // same rule.
    const MenuItem item = builder.webDashboardItem();
    // Only what can change with the folder is copied. Setting both values each time also undoes an
    // earlier refusal: once the files are there, the entry is enabled again and the old reason is
    // replaced.
    entry->setEnabled(item.enabled);
    entry->setToolTip(item.toolTip);
}

} // namespace tarnwick::shell

#include "moc_MenuBarContentBuilder.cpp"
