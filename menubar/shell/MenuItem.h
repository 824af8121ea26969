#pragma once
// One entry of the status-item menu as data: what both the rich and the plain menu render.

#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/foundation/AppSettings.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace tarnwick::shell {

// The menu's named colours (the system palette's, as the rows use them).
enum class MenuColor { label, secondaryLabel, blue, green, gray, indigo, teal, orange, red };

enum class MenuAction {
    none,
    startKernel,
    stopKernel,
    restartKernel,
    toggleSystemProxy,
    toggleEnhancedMode,
    setProxyMode, // payload: the ProxyMode value
    switchConfig, // payload: the profile's file name
    importConfig,
    addSubscription,
    updateAllSubscriptions,
    editConfig,
    reloadConfig,
    revealConfigInFinder,
    addRuleForCurrentWebsite,
    openDashboard,
    openNativeDashboard,
    checkUpdate,
    copyProxyCommand,
    copyProxyCommandExternal,
    openControlCenter,
    quitApp,
    openUserDirectory,
    openUserConfigDirectory,
    openWorkDirectory,
    openLogDirectory,
    selectProxyGroupNode, // payload: QVariantMap {"group": name, "node": name}
    runGroupDelayTest,    // the item's groupName
};

enum class MenuRowKind {
    separator,
    header,              // app name and core status
    statistics,          // memory, speeds and totals
    subscriptionTraffic, // one subscription's usage card
    plain,               // title, icon, shortcut, check mark
    statusRow,           // icon, title, value and chevron, with a submenu
    proxyGroup,          // a status row whose submenu is built when it opens
    proxyModeRow,        // the mode row, with the three options as submenu
    descriptionRow,      // two lines with a check mark (system proxy, enhanced mode)
    proxyModeOption,     // two lines with a check mark, for one mode
    speedTest,           // a group's delay test
    proxyNode,           // one member of a group, with its delay badge
};

struct MenuItem {
    MenuRowKind kind = MenuRowKind::plain;
    // Stable name, also the object name of the rendered row.
    QString id;
    QString title;
    QString value;       // status rows: the text on the right
    QString description; // two-line rows: the second line
    QString symbol;      // icon symbol name; empty for none
    MenuColor color = MenuColor::label;
    QKeySequence shortcut;
    bool enabled = true;
    QString toolTip;        // plain items: why one is disabled
    bool checkable = false; // plain items that show an on/off state
    bool checked = false;
    // Shown in place of the previous item while a modifier is held (where the menu can).
    bool alternate = false;
    MenuAction action = MenuAction::none;
    QVariant payload;
    QString groupName;              // proxy groups, their delay tests and nodes
    std::optional<qint64> delay;    // proxy nodes: the last known delay in ms
    std::optional<QString> iconURL; // proxy groups: the group's icon address
    std::optional<api::ProviderSubscriptionInfo> subscriptionTraffic;
    QList<MenuItem> submenu;
    // Proxy groups: the submenu comes from MenuModel::groupSubmenu when it opens.
    bool lazySubmenu = false;

    bool hasSubmenu() const { return lazySubmenu || !submenu.isEmpty(); }
    static MenuItem separatorItem() { return MenuItem{.kind = MenuRowKind::separator, .id = "separator"}; }
};

// The payload of a node item and the reverse; nullopt unless both keys hold text.
QVariant nodeChoicePayload(const QString& group, const QString& node);
struct NodeChoice {
    QString group;
    QString node;
};
std::optional<NodeChoice> nodeChoiceFrom(const QVariant& payload);

// The icon symbol of a proxy mode: merge arrows, left-right arrows or globe.
QString proxyModeSymbol(ProxyMode mode);

// The profile label rule: at most 20 characters whole, else the first 17 and "...".
QString shortenedLabel(const QString& label);

} // namespace tarnwick::shell
