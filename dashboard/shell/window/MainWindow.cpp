/*
 * Assembles the dashboard window from a sidebar, a column of pages and a toolbar, and keeps them
 * on the same page. A sidebar click runs through select(), which updates the search filter, the
 * router and the toolbar blocks, then handlePageChange() for what the toolbar shows. Showing the
 * window connects the shared state to the core, and closing or destroying it disconnects;
 * connected_ pairs the two. The banner and the notice view are handed in after construction, and
 * the code copes without a banner.
 */
#include "dashboard/shell/window/MainWindow.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "dashboard/shell/window/ActionNoticeView.h"
#include "dashboard/shell/window/AppStatusBanner.h"
#include "dashboard/shell/window/PageRouter.h"
#include "dashboard/shell/window/SidebarView.h"

#include <QAction>
#include <QCloseEvent>
#include <QLineEdit>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

namespace tarnwick::dashboard {

namespace {

QString mainWindowText(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

// Pages whose content filters by the search text.
bool hasSearch(std::optional<SidebarItem> item) {
    // With no page selected the search field stays, as it does for the pages listed below.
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

// The first page is shown directly, since select() would return early for the item already
// selected. buildToolbar() has to run before handlePageChange(), which uses searchAction_ and the
// block actions.
MainWindow::MainWindow(WindowServices services, ToolbarProvider& toolbars, QWidget* parent)
    : QMainWindow(parent)
    , services_(services)
    , asker_([this](const ModalQuestion& question) { return askModally(this, question); }) {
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
    pagesColumn_ = pages;
    pagesLayout_ = new QVBoxLayout(pages);
    pagesLayout_->setContentsMargins(0, 0, 0, 0);
    pagesLayout_->setSpacing(0);
    router_ = new PageRouter(pages);
    pagesLayout_->addWidget(router_, 1);
    split->addWidget(sidebar_);
    split->addWidget(pages);
    // The sidebar keeps its width when the window is resized, and the pages take the difference.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({SidebarView::kMinimumWidth, kMinimumWidth - SidebarView::kMinimumWidth});
    setCentralWidget(split);

    connect(sidebar_, &SidebarView::itemClicked, this, [this](SidebarItem item) { select(item); });
    sidebar_->setSelection(selectedItem_);
    router_->show(selectedItem_);

    buildToolbar(toolbars);
    handlePageChange();
}

MainWindow::~MainWindow() {
    // Covers a window destroyed without being closed. The state in services_ must still exist at
    // this point; after a close the call does nothing.
    handleDisappear();
}

void MainWindow::setBanner(AppStatusBanner* banner) {
    if (!banner)
        return;
    banner_ = banner;
    // Index 0 puts the banner above the router, and the layout makes it a child of the pages
    // column.
    pagesLayout_->insertWidget(0, banner);
    // The gate answers true when the app settings must not open because the tray app is absent.
    // The guarded pointer makes it answer false once the banner has been deleted.
    sidebar_->setAppSettingsGate([banner = QPointer<AppStatusBanner>(banner)] {
        return banner &&
               banner->explainNeedsTrayApp(i18n::localized(QStringLiteral("dashboard.sidebar.appSettings")));
    });
}

void MainWindow::setNoticeView(ActionNoticeView* view) {
    if (!view)
        return;
    noticeView_ = view;
    view->attachTo(pagesColumn_);
}

ActionNoticeView* MainWindow::noticeView() const {
    return noticeView_;
}

// A minimized window needs showNormal() to be restored; show() alone would leave it minimized.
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
    // Stored before anything else is told, so a nested call for the same item returns at the check
    // above.
    selectedItem_ = item;
    sidebar_->setSelection(item);
    // Emptied before the new page is made, so it never starts with the old page's filter.
    search_->clear();
    // Clearing the field emits textChanged only if it held text. The direct write makes the filter
    // empty in either case.
    services_.filters.setSearchText(QString());
    // The filters need a definite page, so no selection counts as the overview there, while the
    // router below still receives the empty value.
    services_.filters.currentPage = item.value_or(SidebarItem::overview);
    router_->show(item);
    // Each block hears of the change, including those being left. With no selection the comparison
    // is false for every key.
    for (auto it = blocks_.cbegin(); it != blocks_.cend(); ++it)
        it.value()->pageSelected(item == it.key());
    handlePageChange();
}

// Visibility is set on the actions that addWidget() returned, because a toolbar ignores show and
// hide calls on the widgets themselves.
void MainWindow::handlePageChange() {
    for (auto it = blockActions_.cbegin(); it != blockActions_.cend(); ++it)
        it.value()->setVisible(selectedItem_ == it.key());
    searchAction_->setVisible(hasSearch(selectedItem_));
}

// The lookup gives null for a page that has no toolbar block, which counts as not shown.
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

// Disconnects before the base class handles the event. Showing the window again connects anew,
// because connected_ has been reset.
void MainWindow::closeEvent(QCloseEvent* event) {
    handleDisappear();
    QMainWindow::closeEvent(event);
}

// Once per showing: a second connect would observe the core's announcements twice.
void MainWindow::handleAppear() {
    if (connected_)
        return;
    connected_ = true;
    // The state hands its client to the mirror's mode reads whenever it reaches the core.
    services_.state.setTrayMirror(&services_.mirror);
    // The mirror keeps this source and may call it after the state is gone; the guarded pointer
    // then yields a null client. The source is set before connectToCore(), so it is in place when
    // the connection comes up.
    QPointer<DashboardState> state(&services_.state);
    services_.mirror.setClientSource(
        [state]() -> std::shared_ptr<CoreControlClient> { return state ? state->modeClient() : nullptr; });
    // The state reads the core's mode once it has reached the core, and again on every return.
    services_.state.connectToCore();
}

// Reached from both closing and destruction. The flag lets the first call disconnect and turns the
// second into nothing.
void MainWindow::handleDisappear() {
    if (!connected_)
        return;
    connected_ = false;
    services_.state.disconnectFromCore();
}

// False when there is no banner, so callers then go ahead as if the tray app were running.
bool MainWindow::explainNeedsTrayApp(const QString& what) const {
    return banner_ && banner_->explainNeedsTrayApp(what);
}

void MainWindow::buildToolbar(ToolbarProvider& toolbars) {
    toolbar_ = new QToolBar(this);
    toolbar_->setObjectName(QStringLiteral("pageToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // Removes the entry from the window's context menu that would let the user hide the toolbar.
    toolbar_->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* spacer = new QWidget(toolbar_);
    // The expanding width pushes everything added after it to the right edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar_->addWidget(spacer);

    // Confirmations go through the asker the window has when they are asked.
    const ToolbarHost host{[this](const ModalQuestion& question) { return asker_(question); },
                           [this](const QString& what) { return explainNeedsTrayApp(what); }};
    // The order here is the order from left to right in the toolbar. A page for which the provider
    // returns null gets no entry in either map.
    for (SidebarItem item : {SidebarItem::overview, SidebarItem::logs, SidebarItem::connections,
                             SidebarItem::proxies, SidebarItem::providers, SidebarItem::trafficStats,
                             SidebarItem::topology, SidebarItem::routeMap, SidebarItem::rules}) {
        ToolbarBlock* block = toolbars.makeToolbarBlock(item, host, toolbar_);
        if (!block)
            continue;
        blocks_.insert(item, block);
        blockActions_.insert(item, toolbar_->addWidget(block));
    }

    search_ = new QLineEdit(toolbar_);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(mainWindowText("dashboard.common.search"));
    search_->setClearButtonEnabled(true);
    search_->setFixedWidth(200);
    // Typing and the clear button both reach the filters this way, on every change of the text.
    connect(search_, &QLineEdit::textChanged, this,
            [this](const QString& value) { services_.filters.setSearchText(value); });
    searchAction_ = toolbar_->addWidget(search_);

    // The spacer is always there: as tall as the tallest control, it keeps the toolbar's height
    // on pages without controls (configurations, advanced), so the window does not jump.
    int tallest = search_->sizeHint().height();
    // Hidden blocks are measured too, so the height suits every page. With a search field of 28
    // pixels and blocks of 24 and 32, the spacer gets 32.
    for (const ToolbarBlock* block : std::as_const(blocks_))
        tallest = std::max(tallest, block->sizeHint().height());
    spacer->setFixedHeight(tallest);
}

} // namespace tarnwick::dashboard

#include "moc_MainWindow.cpp"
