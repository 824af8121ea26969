#pragma once
// Connects the controller's published state to the status item and the menu: which change
// refreshes the item, which rebuilds the menu, with what debounce, and what waits for the menu
// to close. Main thread only.

#include "common/async/Clock.h"
#include "menubar/shell/ControllerFacade.h"
#include "menubar/shell/Debouncer.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/StatusItemPresenter.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace tarnwick::shell {

// What of a group list shapes the menu: the groups' ids in order, each group's member count,
// and the number of recorded delays over all groups.
struct GroupSignature {
    QStringList ids;
    QList<qsizetype> memberCounts;
    qsizetype delayCount = 0;

    bool operator==(const GroupSignature&) const = default;
    static GroupSignature of(const QList<api::ProxyGroup>& groups);
};

class ShellBindings : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kModeDebounce{100};
    static constexpr std::chrono::milliseconds kConfigurationDebounce{100};
    static constexpr std::chrono::milliseconds kGroupsDebounce{50};

    // `rebuildMenu` builds a new menu and installs it on the status item.
    ShellBindings(ControllerFacade* controller, MenuBarContentBuilder* builder,
                  StatusItemPresenter* presenter, async::Clock& clock, std::function<void()> rebuildMenu,
                  QObject* parent = nullptr);

    // Registers the bindings; each fires once soon after, as for a new subscriber.
    void setup();

    // Whether a mode or configuration change waits for the open menu to close.
    bool hasRebuildPending() const { return rebuildPending_; }

private:
    void updateStatusItem();
    void rebuildMenu();
    // Mode and configuration: not while the menu is open, but once it has closed.
    void rebuildUnlessOpen();
    void groupsSettled();
    void menuClosed();

    QPointer<ControllerFacade> controller_;
    QPointer<MenuBarContentBuilder> builder_;
    StatusItemPresenter* presenter_;
    std::function<void()> rebuildMenu_;
    Debouncer modeDebounce_;
    Debouncer configurationDebounce_;
    Debouncer groupsDebounce_;
    std::optional<GroupSignature> lastGroups_;
    // The connection status's kind the menu was last built for: its Core submenu offers Stop and
    // Restart, or Start, by it.
    std::optional<int> menuStatusKind_;
    bool rebuildPending_ = false;
};

} // namespace tarnwick::shell
