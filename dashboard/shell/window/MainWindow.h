#pragma once
// The dashboard's one window: sidebar and page router side by side, a toolbar with one block of
// controls per page (shown only on its page), the search field on the pages that filter by text,
// and the overview's confirmations before anything the tray app owns changes. Connects the core
// when first shown and lets go when closed.

#include "dashboard/shell/state/SharedEnums.h"
#include "dashboard/shell/window/EventPopover.h"
#include "dashboard/shell/window/ModalQuestion.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>

#include <functional>

#include <optional>

class QAction;
class QComboBox;
class QLineEdit;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace tarnwick::routemap {
class RouteMapAudioManager;
class RouteMapThemeManager;
} // namespace tarnwick::routemap

namespace tarnwick::dashboard {

class AppStatusBanner;
class BusySpinner;
class DashboardBridge;
class DashboardState;
class EventManager;
class PageRouter;
class PrivacyManager;
class SegmentedPicker;
class SidebarView;
class ToolbarState;

struct WindowServices {
    DashboardState& state;
    ToolbarState& toolbar;
    EventManager& events;
    PrivacyManager& privacy;
    DashboardBridge& bridge;
    routemap::RouteMapAudioManager& audio;
    routemap::RouteMapThemeManager& themes;
};

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 1100;
    static constexpr int kMinimumHeight = 700;

    // Makes the proxies page's settings panel (a Qt::Popup); the window links no page itself.
    using PopoverFactory = std::function<QWidget*(QWidget* parent)>;

    MainWindow(WindowServices services, PopoverFactory proxiesSettings, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the window, or brings it back to the front.
    void present();
    // Puts a strip above the pages (the window shows it as the strip's own visibility says).
    // Also says, while the tray app is not there, that "App Settings" and the mode buttons need it.
    void setBanner(AppStatusBanner* banner);

    // Tests answer the confirmations instead of a person.
    void setQuestionAsker(QuestionAsker asker) { asker_ = std::move(asker); }

    std::optional<SidebarItem> selectedItem() const { return selectedItem_; }
    // As the sidebar does; none only from code.
    void select(std::optional<SidebarItem> item);

    SidebarView* sidebar() const { return sidebar_; }
    PageRouter* router() const { return router_; }
    QToolBar* pageToolbar() const { return toolbar_; }
    // The block of `item`'s controls (none for pages without controls).
    QWidget* toolbarBlock(SidebarItem item) const { return blocks_.value(item); }
    bool isBlockShown(SidebarItem item) const;
    bool isSearchShown() const;
    QLineEdit* searchField() const { return search_; }
    // The events popover while it is open.
    EventPopover* eventsPopover() const { return popover_; }
    QWidget* proxiesSettingsPopover() const { return proxiesSettings_; }

    // The three overview questions as they would be asked now.
    ModalQuestion configSwitchQuestion() const;
    ModalQuestion systemProxyQuestion() const;
    ModalQuestion enhancedModeQuestion() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void handleAppear();
    void handleDisappear();
    void handlePageChange();
    void buildToolbar();
    QWidget* overviewBlock();
    QWidget* logsBlock();
    QWidget* connectionsBlock();
    QWidget* proxiesBlock();
    QWidget* providersBlock();
    QWidget* rulesBlock();
    QWidget* trafficBlock();
    QWidget* topologyBlock();
    QWidget* routeMapBlock();
    QToolButton* toolButton(const QString& objectName, QWidget* parent);
    QToolButton* privacyButton(QWidget* parent);
    void refreshControls();
    void refreshEventsButton();
    void refreshConfigSwitcher();
    void toggleEventsPopover();
    void chooseConfig(int index);
    void toggleAndPost(bool systemProxy);
    bool ask(const ModalQuestion& question);

    WindowServices services_;
    QuestionAsker asker_;
    std::optional<SidebarItem> selectedItem_ = SidebarItem::overview;
    bool connected_ = false;
    QString pendingConfigSwitch_;

    SidebarView* sidebar_ = nullptr;
    PageRouter* router_ = nullptr;
    QVBoxLayout* pagesLayout_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* searchAction_ = nullptr;
    QHash<SidebarItem, QWidget*> blocks_;
    QHash<SidebarItem, QAction*> blockActions_;
    QList<QToolButton*> privacyButtons_;
    QToolButton* eventsButton_ = nullptr;
    QComboBox* configSwitcher_ = nullptr;
    SegmentedPicker* modePicker_ = nullptr;
    QPointer<AppStatusBanner> banner_;
    QToolButton* systemProxyButton_ = nullptr;
    QToolButton* enhancedModeButton_ = nullptr;
    SegmentedPicker* logFilter_ = nullptr;
    QComboBox* logLevel_ = nullptr;
    SegmentedPicker* proxiesCategory_ = nullptr;
    QToolButton* expandButton_ = nullptr;
    QToolButton* layoutButton_ = nullptr;
    QToolButton* providersRefresh_ = nullptr;
    BusySpinner* providersSpinner_ = nullptr;
    QToolButton* rulesReset_ = nullptr;
    SegmentedPicker* providersCategory_ = nullptr;
    SegmentedPicker* trafficCategory_ = nullptr;
    SegmentedPicker* routeRange_ = nullptr;
    QToolButton* themeButton_ = nullptr;
    QToolButton* musicButton_ = nullptr;
    QPointer<EventPopover> popover_;
    QPointer<QWidget> proxiesSettings_;
    PopoverFactory proxiesSettingsFactory_;
};

} // namespace tarnwick::dashboard
