#pragma once
// The dashboard's one window: sidebar and page router side by side, and a toolbar that hosts each
// page's block of controls (made by the pages' `ToolbarProvider`, shown only on its page) beside
// the search field of the pages that filter by text. Connects the core when first shown and lets
// go when closed.

#include "dashboard/shell/state/SharedEnums.h"
#include "dashboard/shell/window/ModalQuestion.h"
#include "dashboard/shell/window/ToolbarBlock.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <optional>

class QAction;
class QLineEdit;
class QToolBar;
class QVBoxLayout;

namespace tarnwick::dashboard {

class ActionNoticeView;
class AppStatusBanner;
class DashboardBridge;
class DashboardState;
class PageFilters;
class PageRouter;
class SidebarView;
class TrayMirror;

struct WindowServices {
    DashboardState& state;
    PageFilters& filters;
    TrayMirror& mirror;
    DashboardBridge& bridge;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 1100;
    static constexpr int kMinimumHeight = 700;

    // The window links no page itself: `toolbars` makes each page's block once, here.
    MainWindow(WindowServices services, ToolbarProvider& toolbars, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the window, or brings it back to the front.
    void present();
    // Puts a strip above the pages (the window shows it as the strip's own visibility says).
    // Also says, while the tray app is not there, that "App Settings" and the mode buttons need it.
    void setBanner(AppStatusBanner* banner);
    // Puts the notices of failed actions over the foot of the pages.
    void setNoticeView(ActionNoticeView* view);
    ActionNoticeView* noticeView() const;

    // Tests answer the confirmations instead of a person.
    void setQuestionAsker(QuestionAsker asker) { asker_ = std::move(asker); }

    std::optional<SidebarItem> selectedItem() const { return selectedItem_; }
    // As the sidebar does; none only from code.
    void select(std::optional<SidebarItem> item);

    SidebarView* sidebar() const { return sidebar_; }
    PageRouter* router() const { return router_; }
    QToolBar* pageToolbar() const { return toolbar_; }
    // The block of `item`'s controls (none for pages without controls).
    ToolbarBlock* toolbarBlock(SidebarItem item) const { return blocks_.value(item); }
    bool isBlockShown(SidebarItem item) const;
    bool isSearchShown() const;
    QLineEdit* searchField() const { return search_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void handleAppear();
    void handleDisappear();
    void handlePageChange();
    void buildToolbar(ToolbarProvider& toolbars);
    bool explainNeedsTrayApp(const QString& what) const;

    WindowServices services_;
    QuestionAsker asker_;
    std::optional<SidebarItem> selectedItem_ = SidebarItem::overview;
    bool connected_ = false;

    SidebarView* sidebar_ = nullptr;
    PageRouter* router_ = nullptr;
    QWidget* pagesColumn_ = nullptr;
    QVBoxLayout* pagesLayout_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* searchAction_ = nullptr;
    QHash<SidebarItem, ToolbarBlock*> blocks_;
    QHash<SidebarItem, QAction*> blockActions_;
    QPointer<AppStatusBanner> banner_;
    QPointer<ActionNoticeView> noticeView_;
};

} // namespace tarnwick::dashboard
