#include "dashboard/shell/window/MainWindow.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/routemap/RouteMapAudioManager.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/EventLog.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/state/ToolbarState.h"
#include "dashboard/shell/window/AppStatusBanner.h"
#include "dashboard/shell/window/EventPopover.h"
#include "dashboard/shell/window/PageRouter.h"
#include "dashboard/shell/window/PopupPlacement.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/shell/window/SidebarView.h"
#include "dashboard/shell/window/WindowSymbols.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarnwick::dashboard {

namespace {

QString mainWindowText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

QWidget* group(QWidget* parent, const QString& objectName) {
    auto* block = new QWidget(parent);
    block->setObjectName(objectName);
    auto* layout = new QHBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return block;
}

// Pages whose content filters by the search text.
bool hasSearch(std::optional<SidebarItem> item) {
    if (!item)
        return true;
    switch (*item) {
    case SidebarItem::trafficStats:
    case SidebarItem::connections:
    case SidebarItem::logs:
    case SidebarItem::rules:
    case SidebarItem::providers:
        return true;
    default:
        return false;
    }
}

} // namespace

MainWindow::MainWindow(WindowServices services, PopoverFactory proxiesSettings, QWidget* parent)
    : QMainWindow(parent)
    , services_(services)
    , asker_([this](const ModalQuestion& question) { return askModally(this, question); })
    , proxiesSettingsFactory_(std::move(proxiesSettings)) {
    setObjectName(QStringLiteral("dashboardWindow"));
    setWindowTitle(mainWindowText("dashboard.title"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(kMinimumWidth, kMinimumHeight);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("windowSplit"));
    split->setChildrenCollapsible(false);
    sidebar_ = new SidebarView(services_.bridge, split);
    // The pages, with the place of a status strip above them.
    auto* pages = new QWidget(split);
    pages->setObjectName(QStringLiteral("pagesColumn"));
    pagesLayout_ = new QVBoxLayout(pages);
    pagesLayout_->setContentsMargins(0, 0, 0, 0);
    pagesLayout_->setSpacing(0);
    router_ = new PageRouter(pages);
    pagesLayout_->addWidget(router_, 1);
    split->addWidget(sidebar_);
    split->addWidget(pages);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({SidebarView::kMinimumWidth, kMinimumWidth - SidebarView::kMinimumWidth});
    setCentralWidget(split);

    connect(sidebar_, &SidebarView::itemClicked, this, [this](SidebarItem item) { select(item); });
    sidebar_->setSelection(selectedItem_);
    router_->show(selectedItem_);

    buildToolbar();

    connect(&services_.toolbar, &ToolbarState::proxyModeChanged, this, &MainWindow::refreshControls);
    connect(&services_.toolbar, &ToolbarState::isUpdatingModeChanged, this, &MainWindow::refreshControls);
    connect(&services_.toolbar, &ToolbarState::switchesChanged, this, &MainWindow::refreshControls);
    connect(&services_.toolbar, &ToolbarState::preferencesChanged, this, &MainWindow::refreshControls);
    connect(&services_.toolbar, &ToolbarState::pageFlagsChanged, this, &MainWindow::refreshControls);
    connect(&services_.toolbar, &ToolbarState::trafficCategoryChanged, this, &MainWindow::refreshControls);
    connect(&services_.toolbar, &ToolbarState::configItemsChanged, this, &MainWindow::refreshConfigSwitcher);
    connect(&services_.toolbar, &ToolbarState::selectedConfigChanged, this,
            &MainWindow::refreshConfigSwitcher);
    connect(&services_.privacy, &PrivacyManager::enabledChanged, this, [this] {
        refreshControls();
        refreshConfigSwitcher();
    });
    connect(&services_.events, &EventManager::eventsChanged, this, &MainWindow::refreshEventsButton);
    connect(&services_.audio, &routemap::RouteMapAudioManager::changed, this, &MainWindow::refreshControls);
    connect(&services_.themes, &routemap::RouteMapThemeManager::currentThemeChanged, this,
            &MainWindow::refreshControls);
    refreshControls();
    refreshConfigSwitcher();
    refreshEventsButton();
    handlePageChange();
}

MainWindow::~MainWindow() {
    handleDisappear();
}

void MainWindow::setBanner(AppStatusBanner* banner) {
    if (!banner)
        return;
    banner_ = banner;
    pagesLayout_->insertWidget(0, banner);
    sidebar_->setAppSettingsGate([banner = QPointer<AppStatusBanner>(banner)] {
        return banner &&
               banner->explainNeedsTrayApp(i18n::localized(QStringLiteral("dashboard.sidebar.appSettings")));
    });
}

void MainWindow::present() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindow::select(std::optional<SidebarItem> item) {
    // Clicking the selected row again changes nothing.
    if (item == selectedItem_)
        return;
    selectedItem_ = item;
    sidebar_->setSelection(item);
    // Emptied before the new page is made, so it never starts with the old page's filter.
    search_->clear();
    services_.toolbar.setSearchText(QString());
    services_.toolbar.currentPage = item.value_or(SidebarItem::overview);
    router_->show(item);
    // Page switches leave the music choice alone; only the music button changes it.
    if (item == SidebarItem::routeMap)
        services_.audio.resume();
    else
        services_.audio.suspend();
    handlePageChange();
}

void MainWindow::handlePageChange() {
    for (auto it = blockActions_.cbegin(); it != blockActions_.cend(); ++it)
        it.value()->setVisible(selectedItem_ == it.key());
    searchAction_->setVisible(hasSearch(selectedItem_));
}

bool MainWindow::isBlockShown(SidebarItem item) const {
    QAction* action = blockActions_.value(item);
    return action != nullptr && action->isVisible();
}

bool MainWindow::isSearchShown() const {
    return searchAction_->isVisible();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    handleAppear();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    handleDisappear();
    QMainWindow::closeEvent(event);
}

// Once per showing: a second connect would observe the core's announcements twice.
void MainWindow::handleAppear() {
    if (connected_)
        return;
    connected_ = true;
    // The state hands its client to the toolbar's mode reads whenever it reaches the core.
    services_.state.setToolbarState(&services_.toolbar);
    QPointer<DashboardState> state(&services_.state);
    services_.toolbar.setClientSource(
        [state]() -> std::shared_ptr<CoreControlClient> { return state ? state->modeClient() : nullptr; });
    // The state reads the core's mode once it has reached the core, and again on every return.
    services_.state.connectToCore();
}

void MainWindow::handleDisappear() {
    if (!connected_)
        return;
    connected_ = false;
    services_.state.disconnectFromCore();
}

QToolButton* MainWindow::toolButton(const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

QToolButton* MainWindow::privacyButton(QWidget* parent) {
    QToolButton* button = toolButton(QStringLiteral("privacyButton"), parent);
    connect(button, &QToolButton::clicked, this,
            [this] { services_.privacy.setEnabled(!services_.privacy.isEnabled()); });
    privacyButtons_ << button;
    return button;
}

void MainWindow::buildToolbar() {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("pageToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* spacer = new QWidget(toolbar_);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);

    const QList<QPair<SidebarItem, QWidget*>> blocks{
        {SidebarItem::overview, overviewBlock()},
        {SidebarItem::logs, logsBlock()},
        {SidebarItem::connections, connectionsBlock()},
        {SidebarItem::proxies, proxiesBlock()},
        {SidebarItem::providers, providersBlock()},
        {SidebarItem::trafficStats, trafficBlock()},
        {SidebarItem::topology, topologyBlock()},
        {SidebarItem::routeMap, routeMapBlock()},
        {SidebarItem::rules, rulesBlock()},
    };
    for (const auto& [item, block] : blocks) {
        blocks_.insert(item, block);
        blockActions_.insert(item, toolbar_->addWidget(block));
    }

    search_ = new QLineEdit(toolbar_);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(mainWindowText("dashboard.common.search"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(200);
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& value) { services_.toolbar.setSearchText(value); });
    searchAction_ = toolbar_->addWidget(search_);

    // The spacer is always there: as tall as the tallest control, it keeps the toolbar's height
    // on pages without controls (configurations, advanced), so the window does not jump.
    int tallest = search_->sizeHint().height();
    for (QWidget* block : std::as_const(blocks_))
        tallest = std::max(tallest, block->sizeHint().height());
    spacer->setFixedHeight(tallest);
}

QWidget* MainWindow::overviewBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.Overview"));
    auto* layout = block->layout();

    eventsButton_ = toolButton(QStringLiteral("eventsButton"), block);
    eventsButton_->setToolTip(mainWindowText("overview.noEvents"));
    connect(eventsButton_, &QToolButton::clicked, this, &MainWindow::toggleEventsPopover);
    layout->addWidget(eventsButton_);

    configSwitcher_ = new QComboBox(block);
    configSwitcher_->setObjectName(QStringLiteral("configSwitcher"));
    configSwitcher_->setFixedWidth(100);
    connect(configSwitcher_, &QComboBox::activated, this, &MainWindow::chooseConfig);
    layout->addWidget(configSwitcher_);

    QList<QPair<QString, QString>> modes;
    for (ProxyMode mode : allProxyModes())
        modes.append({rawValue(mode), title(mode)});
    modePicker_ = new SegmentedPicker(QStringLiteral("modePicker"), modes, block);
    connect(modePicker_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        const std::optional<ProxyMode> mode = proxyModeFromRaw(raw);
        // Modes are the tray app's to keep: without it the banner says so.
        if (mode && *mode != services_.toolbar.proxyMode() && banner_ &&
            banner_->explainNeedsTrayApp(title(*mode)))
            modePicker_->setCurrent(rawValue(services_.toolbar.proxyMode()));
        else if (mode)
            services_.toolbar.setProxyMode(*mode);
        // The click checked its segment; a choice dropped while another is pending must not
        // stay shown.
        modePicker_->setCurrent(rawValue(services_.toolbar.proxyMode()));
    });
    layout->addWidget(modePicker_);

    systemProxyButton_ = toolButton(QStringLiteral("systemProxyButton"), block);
    systemProxyButton_->setToolTip(mainWindowText("overview.systemProxy"));
    connect(systemProxyButton_, &QToolButton::clicked, this, [this] {
        if (ask(systemProxyQuestion()))
            toggleAndPost(true);
    });
    layout->addWidget(systemProxyButton_);

    enhancedModeButton_ = toolButton(QStringLiteral("enhancedModeButton"), block);
    enhancedModeButton_->setToolTip(mainWindowText("overview.enhancedMode"));
    connect(enhancedModeButton_, &QToolButton::clicked, this, [this] {
        if (ask(enhancedModeQuestion()))
            toggleAndPost(false);
    });
    layout->addWidget(enhancedModeButton_);
    layout->addWidget(privacyButton(block));
    return block;
}

QWidget* MainWindow::logsBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.Logs"));
    QList<QPair<QString, QString>> filters;
    for (const auto& [filter, key] :
         {std::pair{"all", "logs.filter.all"}, std::pair{"rule", "logs.filter.rule"},
          std::pair{"dns", "logs.filter.dns"}, std::pair{"others", "logs.filter.others"}})
        filters.append({QString::fromLatin1(filter), mainWindowText(key)});
    logFilter_ = new SegmentedPicker(QStringLiteral("logFilterPicker"), filters, block);
    connect(logFilter_, &SegmentedPicker::chosen, this,
            [this](const QString& id) { services_.toolbar.setLogFilter(id); });
    block->layout()->addWidget(logFilter_);

    logLevel_ = new QComboBox(block);
    logLevel_->setObjectName(QStringLiteral("logLevelPicker"));
    logLevel_->setToolTip(mainWindowText("logs.level"));
    logLevel_->setFixedWidth(80);
    // Every level but silent, which is never offered.
    for (const auto& [level, key] :
         {std::pair{"debug", "logs.level.debug"}, std::pair{"info", "logs.level.info"},
          std::pair{"warning", "logs.level.warning"}, std::pair{"error", "logs.level.error"}})
        logLevel_->addItem(mainWindowText(key), QString::fromLatin1(level));
    connect(logLevel_, &QComboBox::activated, this,
            [this](int index) { services_.toolbar.setLogLevel(logLevel_->itemData(index).toString()); });
    block->layout()->addWidget(logLevel_);
    return block;
}

QWidget* MainWindow::connectionsBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.Connections"));
    QToolButton* closeAll = toolButton(QStringLiteral("closeAllButton"), block);
    setButtonSymbol(*closeAll, QStringLiteral("xmark.circle"), palette().color(QPalette::WindowText));
    closeAll->setToolTip(mainWindowText("dashboard.connections.closeAll"));
    connect(closeAll, &QToolButton::clicked, this,
            [this] { Q_EMIT services_.toolbar.closeAllConnectionsRequested(); });
    block->layout()->addWidget(closeAll);
    return block;
}

QWidget* MainWindow::proxiesBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.Proxies"));
    proxiesCategory_ = new SegmentedPicker(
        QStringLiteral("proxiesCategoryPicker"),
        {{rawValue(ProxiesCategory::groups), title(ProxiesCategory::groups)},
         {rawValue(ProxiesCategory::subscriptions), title(ProxiesCategory::subscriptions)}},
        block);
    connect(proxiesCategory_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        // Stored after the current update, as the page reads it while redrawing.
        QTimer::singleShot(0, this, [this, raw] {
            if (std::optional<ProxiesCategory> category = proxiesCategoryFromRaw(raw))
                services_.toolbar.setProxiesCategory(*category);
        });
    });
    block->layout()->addWidget(proxiesCategory_);

    expandButton_ = toolButton(QStringLiteral("expandButton"), block);
    connect(expandButton_, &QToolButton::clicked, this, [this] {
        services_.toolbar.setProxiesExpandAll(!services_.toolbar.proxiesExpandAll);
        refreshControls();
    });
    block->layout()->addWidget(expandButton_);

    layoutButton_ = toolButton(QStringLiteral("layoutButton"), block);
    connect(layoutButton_, &QToolButton::clicked, this, [this] {
        services_.toolbar.setProxiesColumnMode(services_.toolbar.proxiesColumnMode() == 1 ? 2 : 1);
        refreshControls();
    });
    block->layout()->addWidget(layoutButton_);

    QToolButton* settings = toolButton(QStringLiteral("proxiesSettingsButton"), block);
    setButtonSymbol(*settings, QStringLiteral("slider.horizontal.3"), palette().color(QPalette::WindowText));
    settings->setToolTip(mainWindowText("proxies.settings"));
    connect(settings, &QToolButton::clicked, this, [this, settings] {
        services_.toolbar.showProxiesSettings = !services_.toolbar.showProxiesSettings;
        if (!services_.toolbar.showProxiesSettings) {
            if (proxiesSettings_)
                proxiesSettings_->close();
            return;
        }
        QWidget* popover = proxiesSettingsFactory_(this);
        popover->setObjectName(QStringLiteral("proxiesSettingsPopover"));
        popover->setAttribute(Qt::WA_DeleteOnClose);
        connect(popover, &QObject::destroyed, this,
                [this] { services_.toolbar.showProxiesSettings = false; });
        placePopup(*popover, *settings);
        popover->show();
        proxiesSettings_ = popover;
    });
    block->layout()->addWidget(settings);
    return block;
}

QWidget* MainWindow::rulesBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.Rules"));
    rulesReset_ = toolButton(QStringLiteral("resetRuleUsageButton"), block);
    rulesReset_->setToolTip(mainWindowText("dashboard.rules.resetUsage"));
    setButtonSymbol(*rulesReset_, QStringLiteral("123.rectangle"), palette().color(QPalette::WindowText));
    connect(rulesReset_, &QToolButton::clicked, this,
            [this] { Q_EMIT services_.toolbar.resetRuleUsageRequested(); });
    block->layout()->addWidget(rulesReset_);
    return block;
}

QWidget* MainWindow::providersBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.Providers"));
    providersRefresh_ = toolButton(QStringLiteral("providersRefreshButton"), block);
    providersRefresh_->setToolTip(mainWindowText("dashboard.common.refreshAll"));
    connect(providersRefresh_, &QToolButton::clicked, this,
            [this] { Q_EMIT services_.toolbar.refreshAllProvidersRequested(); });
    block->layout()->addWidget(providersRefresh_);
    // While the providers refresh a small turning spinner stands where the button was.
    providersSpinner_ = new BusySpinner(14, 2, 0.6, block);
    providersSpinner_->setObjectName(QStringLiteral("providersRefreshSpinner"));
    providersSpinner_->setFixedSize(providersRefresh_->sizeHint());
    providersSpinner_->hide();
    block->layout()->addWidget(providersSpinner_);
    providersCategory_ =
        new SegmentedPicker(QStringLiteral("providersCategoryPicker"),
                            {{rawValue(ProvidersCategory::rule), title(ProvidersCategory::rule)},
                             {rawValue(ProvidersCategory::geo), title(ProvidersCategory::geo)}},
                            block);
    connect(providersCategory_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        QTimer::singleShot(0, this, [this, raw] {
            if (std::optional<ProvidersCategory> category = providersCategoryFromRaw(raw))
                services_.toolbar.setProvidersCategory(*category);
        });
    });
    block->layout()->addWidget(providersCategory_);
    return block;
}

QWidget* MainWindow::trafficBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.TrafficStats"));
    QList<QPair<QString, QString>> categories;
    for (TrafficCategory category : trafficdb::kAllTrafficCategories)
        categories.append({QString::fromLatin1(trafficdb::rawText(category)), title(category)});
    trafficCategory_ = new SegmentedPicker(QStringLiteral("trafficCategoryPicker"), categories, block);
    connect(trafficCategory_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        if (std::optional<TrafficCategory> category =
                trafficdb::trafficCategoryFromRawText(raw.toStdString()))
            services_.toolbar.setTrafficCategory(*category);
    });
    block->layout()->addWidget(trafficCategory_);
    QToolButton* refresh = toolButton(QStringLiteral("trafficRefreshButton"), block);
    setButtonSymbol(*refresh, QStringLiteral("arrow.clockwise"), palette().color(QPalette::WindowText));
    refresh->setToolTip(mainWindowText("traffic.action.refresh"));
    connect(refresh, &QToolButton::clicked, this,
            [this] { Q_EMIT services_.toolbar.refreshTrafficRequested(); });
    block->layout()->addWidget(refresh);
    return block;
}

QWidget* MainWindow::topologyBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.Topology"));
    block->layout()->addWidget(privacyButton(block));
    return block;
}

QWidget* MainWindow::routeMapBlock() {
    QWidget* block = group(toolbar_, QStringLiteral("toolbarBlock.RouteMap"));
    QList<QPair<QString, QString>> ranges;
    for (RouteMapTimeRange range : allRouteMapTimeRanges())
        ranges.append({rawValue(range), title(range)});
    routeRange_ = new SegmentedPicker(QStringLiteral("routeMapRangePicker"), ranges, block);
    connect(routeRange_, &SegmentedPicker::chosen, this, [this](const QString& raw) {
        QTimer::singleShot(0, this, [this, raw] {
            if (std::optional<RouteMapTimeRange> range = routeMapTimeRangeFromRaw(raw))
                services_.toolbar.setRouteMapTimeRange(*range);
        });
    });
    block->layout()->addWidget(routeRange_);

    themeButton_ = toolButton(QStringLiteral("themeMenuButton"), block);
    themeButton_->setToolTip(mainWindowText("routeMap.theme.title"));
    themeButton_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(themeButton_);
    menu->setObjectName(QStringLiteral("themeMenu"));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        const routemap::RouteMapTheme& current = services_.themes.currentTheme();
        for (const routemap::RouteMapTheme& theme : services_.themes.builtinThemes()) {
            QAction* entry =
                menu->addAction(windowSymbolIcon(theme.icon, palette().color(QPalette::WindowText)),
                                i18n::localized(theme.nameKey));
            entry->setData(theme.id);
            entry->setCheckable(true);
            entry->setChecked(theme.id == current.id);
            connect(entry, &QAction::triggered, this,
                    [this, theme] { services_.themes.setCurrentTheme(theme); });
        }
    });
    themeButton_->setMenu(menu);
    block->layout()->addWidget(themeButton_);

    musicButton_ = toolButton(QStringLiteral("musicButton"), block);
    connect(musicButton_, &QToolButton::clicked, this, [this] {
        if (services_.audio.isPlaying())
            services_.audio.pause();
        else
            services_.audio.play();
    });
    block->layout()->addWidget(musicButton_);
    block->layout()->addWidget(privacyButton(block));
    return block;
}

void MainWindow::refreshControls() {
    const QColor plain = palette().color(QPalette::WindowText);
    const ToolbarState& toolbar = services_.toolbar;
    modePicker_->setCurrent(rawValue(toolbar.proxyMode()));
    setButtonSymbol(*systemProxyButton_, QStringLiteral("network"),
                    toolbar.systemProxyEnabled() ? accentColor() : secondaryColor());
    setButtonSymbol(*enhancedModeButton_, QStringLiteral("bolt.shield"),
                    toolbar.enhancedModeEnabled() ? color(NamedColor::green) : secondaryColor());
    const bool privacy = services_.privacy.isEnabled();
    for (QToolButton* button : std::as_const(privacyButtons_)) {
        setButtonSymbol(*button, privacy ? QStringLiteral("eyes.inverse") : QStringLiteral("eyes"),
                        privacy ? color(NamedColor::orange) : secondaryColor());
        button->setToolTip(mainWindowText(privacy ? "overview.privacy.on" : "overview.privacy.off"));
    }
    logFilter_->setCurrent(toolbar.logFilter);
    logLevel_->setCurrentIndex(logLevel_->findData(toolbar.logLevel));
    proxiesCategory_->setCurrent(rawValue(toolbar.proxiesCategory));
    setButtonSymbol(*expandButton_,
                    toolbar.proxiesExpandAll ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                             : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                    plain);
    expandButton_->setToolTip(
        mainWindowText(toolbar.proxiesExpandAll ? "proxies.collapse.all" : "proxies.expand.all"));
    const bool single = toolbar.proxiesColumnMode() == 1;
    setButtonSymbol(*layoutButton_,
                    single ? QStringLiteral("rectangle.grid.1x2") : QStringLiteral("square.grid.2x2"), plain);
    layoutButton_->setToolTip(mainWindowText(single ? "proxies.layout.double" : "proxies.layout.single"));
    // While the page refreshes its providers a spinner stands in for the button, which takes no
    // click.
    providersRefresh_->setEnabled(!toolbar.isRefreshingProviders);
    providersRefresh_->setVisible(!toolbar.isRefreshingProviders);
    providersSpinner_->setVisible(toolbar.isRefreshingProviders);
    rulesReset_->setEnabled(!toolbar.isLoadingRules);
    setButtonSymbol(*providersRefresh_, QStringLiteral("arrow.clockwise"), plain);
    providersCategory_->setCurrent(rawValue(toolbar.providersCategory));
    trafficCategory_->setCurrent(QString::fromLatin1(trafficdb::rawText(toolbar.trafficCategory)));
    routeRange_->setCurrent(rawValue(toolbar.routeMapTimeRange));
    setButtonSymbol(*themeButton_, services_.themes.currentTheme().icon, plain);
    const bool playing = services_.audio.isPlaying();
    setButtonSymbol(*musicButton_,
                    playing ? QStringLiteral("music.note") : QStringLiteral("music.note.slash"),
                    playing ? accentColor() : secondaryColor());
    musicButton_->setToolTip(mainWindowText(playing ? "routeMap.music.pause" : "routeMap.music.play"));
}

void MainWindow::refreshEventsButton() {
    const std::optional<EventLevel> level = services_.events.highestLevel();
    QColor tint = secondaryColor();
    if (level == EventLevel::info)
        tint = color(NamedColor::blue);
    else if (level == EventLevel::warning)
        tint = color(NamedColor::orange);
    else if (level == EventLevel::error)
        tint = color(NamedColor::red);
    setButtonSymbol(
        *eventsButton_,
        services_.events.events().isEmpty() ? QStringLiteral("bell") : QStringLiteral("bell.badge"), tint);
}

void MainWindow::refreshConfigSwitcher() {
    const bool privacy = services_.privacy.isEnabled();
    configSwitcher_->clear();
    for (const ConfigItem& item : services_.toolbar.configItems())
        configSwitcher_->addItem(privacy ? services_.privacy.currentConfigName()
                                         : names::shownName(item.displayName),
                                 item.fileName);
    configSwitcher_->setCurrentIndex(configSwitcher_->findData(services_.toolbar.selectedConfig()));
}

void MainWindow::toggleEventsPopover() {
    services_.toolbar.showEventPopover = !services_.toolbar.showEventPopover;
    if (!services_.toolbar.showEventPopover) {
        if (popover_)
            popover_->close();
        return;
    }
    auto* popover = new EventPopover(services_.events, true, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    connect(popover, &EventPopover::closed, this, [this] { services_.toolbar.showEventPopover = false; });
    placePopup(*popover, *eventsButton_);
    popover->show();
    popover_ = popover;
}

void MainWindow::chooseConfig(int index) {
    const QString fileName = configSwitcher_->itemData(index).toString();
    // The switcher goes on showing the active profile until a switch is confirmed.
    refreshConfigSwitcher();
    if (fileName.isEmpty() || fileName == services_.toolbar.selectedConfig())
        return;
    pendingConfigSwitch_ = fileName;
    if (!ask(configSwitchQuestion()))
        return;
    services_.toolbar.setSelectedConfig(pendingConfigSwitch_);
    services_.bridge.postSwitchConfig(pendingConfigSwitch_);
}

void MainWindow::toggleAndPost(bool systemProxy) {
    ToolbarState& toolbar = services_.toolbar;
    if (systemProxy) {
        const bool enabled = !toolbar.systemProxyEnabled();
        toolbar.setSystemProxyEnabled(enabled);
        services_.bridge.postToggleSystemProxy(enabled);
    } else {
        const bool enabled = !toolbar.enhancedModeEnabled();
        toolbar.setEnhancedModeEnabled(enabled);
        services_.bridge.postToggleEnhancedMode(enabled);
    }
}

bool MainWindow::ask(const ModalQuestion& question) {
    return asker_(question);
}

ModalQuestion MainWindow::configSwitchQuestion() const {
    return {QStringLiteral("configSwitchConfirm"), mainWindowText("overview.config.switch.title"),
            mainWindowText("common.restart.kernel.message"), mainWindowText("overview.config.switch.confirm"),
            QMessageBox::DestructiveRole};
}

ModalQuestion MainWindow::systemProxyQuestion() const {
    const bool on = services_.toolbar.systemProxyEnabled();
    return {QStringLiteral("systemProxyConfirm"),
            mainWindowText(on ? "overview.systemProxy.disable.title" : "overview.systemProxy.enable.title"),
            mainWindowText("overview.systemProxy.message"),
            mainWindowText(on ? "overview.systemProxy.disable" : "overview.systemProxy.enable"),
            QMessageBox::AcceptRole};
}

ModalQuestion MainWindow::enhancedModeQuestion() const {
    const bool on = services_.toolbar.enhancedModeEnabled();
    return {QStringLiteral("enhancedModeConfirm"),
            mainWindowText(on ? "overview.enhancedMode.disable.title" : "overview.enhancedMode.enable.title"),
            mainWindowText("common.restart.kernel.message"),
            mainWindowText(on ? "overview.enhancedMode.disable" : "overview.enhancedMode.enable"),
            QMessageBox::DestructiveRole};
}

} // namespace tarnwick::dashboard

#include "moc_MainWindow.cpp"
