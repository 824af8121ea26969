#pragma once
// What each menu item does: the controller operation it starts, the file, folder or address it
// opens, the text it copies, and when the menu is rebuilt afterwards. Main thread only.

#include "common/async/Clock.h"
#include "menubar/shell/ControllerFacade.h"
#include "menubar/shell/MenuItem.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>

namespace tarnwick::shell {

// A hook without an empty state: leaving one out does not compile.
class RequiredHook {
public:
    template <std::invocable F>
    requires(!std::same_as<std::remove_cvref_t<F>, RequiredHook>) RequiredHook(
        F run) // NOLINT(google-explicit-constructor): set from a lambda in a designated initializer
        : run_(std::move(run)) {}

    void operator()() const { run_(); }

private:
    std::function<void()> run_;
};

// The windows and dialogs the menu opens, and the app's quit path (which stops the core and
// restores the network settings first).
struct MenuWindowHooks {
    RequiredHook openControlCenter;
    RequiredHook openNativeDashboard;
    RequiredHook checkUpdate;
    RequiredHook addSubscription;
    RequiredHook addRuleForCurrentWebsite;
    RequiredHook quit;
};

// The desktop services and the windows and dialogs the actions reach.
struct MenuActionHooks {
    MenuWindowHooks windows;

    // Desktop. Opens the address with the desktop's application for it; `failed` runs (perhaps
    // later) when nothing opened it, also when an opener started and failed.
    std::function<void(const QUrl&, std::function<void()> failed)> openUrl;
    // Shows the file in a file manager, else opens its folder; `failed` runs (perhaps later)
    // when neither could be done.
    std::function<void(const QString& filePath, std::function<void()> failed)> revealFile;
    std::function<void(const QString& text)> setClipboardText;
    // Asks for a profile file and hands its path on, or nothing when the user cancels.
    std::function<void(std::function<void(std::optional<QString> path)> done)> chooseProfileFile;
    // Says in the app that an item could not do its work (a title and the reason): a desktop
    // without a notification service would show nothing. Empty: only the log line.
    std::function<void(const QString& title, const QString& message)> showFailure;

    // Values.
    std::function<std::optional<QUrl>()> webDashboardURL;
    // The folder the core serves the web dashboard from, when it holds none.
    std::function<std::optional<QString>()> missingWebDashboard;
    // Opens the web dashboard's address, which carries the core's secret, without putting it on
    // a command line, and says in the app when nothing opened it.
    std::function<void(const QUrl&)> openWebDashboard;
    // The mixed port the core listens on.
    std::function<int()> proxyPort;
    // This machine's address on its main network interface, for the external proxy command.
    std::function<std::optional<QString>()> externalIPv4Address;
};

// The desktop hooks on Qt's services (file dialog, clipboard, desktop services, the file
// manager's ShowItems) beside the given windows.
MenuActionHooks desktopMenuActionHooks(MenuWindowHooks windows);

class MenuActions : public QObject {
    Q_OBJECT
public:
    // The clock times the rebuild that follows some actions by 0.1 s.
    MenuActions(ControllerFacade* controller, MenuActionHooks hooks, async::Clock& clock,
                QObject* parent = nullptr);

    // Runs the item's action with its payload.
    void perform(const MenuItem& item);
    void perform(MenuAction action, const QVariant& payload = {});

    static constexpr std::chrono::milliseconds kDeferredRebuild{100};

    const MenuActionHooks& hooks() const { return hooks_; }

Q_SIGNALS:
    // The menu must be rebuilt now (the status item's owner installs a new one).
    void rebuildRequested();

private:
    void startKernel();
    void stopKernel();
    void restartKernel();
    void toggleSystemProxy();
    void toggleEnhancedMode();
    void setProxyMode(const QVariant& payload);
    void switchConfig(const QVariant& payload);
    void importConfig();
    void updateAllSubscriptions();
    void editConfig();
    void reloadConfig();
    void revealConfigInFinder();
    void openDashboard();
    void copyProxyCommand(bool external);
    void openFolder(const QString& path);
    // Says that nothing could open what an item asked for, with where it is.
    void showOpenFailure(const QString& titleKey, const QString& message);
    void selectProxyGroupNode(const QVariant& payload);

    void deferredRebuild();
    std::optional<QString> selectedConfigPath() const;

    QPointer<ControllerFacade> controller_;
    MenuActionHooks hooks_;
    async::Clock& clock_;
};

} // namespace tarnwick::shell
