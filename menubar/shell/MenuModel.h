#pragma once
// One built status-item menu as data, kept current between builds by the in-process
// notifications "proxyModeChanged", "proxyGroupSelectionChanged" (a delay test's new node) and
// "speedTestFinishForProxy", and by the published groups' chosen nodes. Main thread only.

#include "common/bus/NotificationBus.h"
#include "menubar/api/ControllerRecords.h"
#include "menubar/controller/state/PublishedState.h"
#include "menubar/foundation/AppSettings.h"
#include "menubar/shell/MenuItem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tarnwick::shell {

class GroupDelayClient;
class NameWidths;

class MenuModel : public QObject {
    Q_OBJECT
public:
    // `groups` are the listed proxy groups, whose submenus are built on demand; `bus` (may be
    // null) carries the notifications the open menu follows. `widths` are the names measured by
    // earlier menus (none: this menu measures its own).
    MenuModel(QList<MenuItem> items, ProxyMode mode, QList<api::ProxyGroup> groups,
              std::weak_ptr<GroupDelayClient> delayClient, bus::NotificationBus* bus,
              QObject* parent = nullptr, std::shared_ptr<NameWidths> widths = nullptr);
    ~MenuModel() override;

    const QList<MenuItem>& items() const { return items_; }
    // The first item with this id, searching submenus too; null when there is none.
    const MenuItem* find(const QString& id) const;

    ProxyMode proxyMode() const { return mode_; }
    // The group's submenu as it stands now: the delay-test row, a separator and one row per
    // member with its latest delay and selection. Empty for a group that is not listed.
    QList<MenuItem> groupSubmenu(const QString& groupName) const;
    // The group's current node as the menu shows it.
    QString selectionOf(const QString& groupName) const;
    // The latest delay of a proxy: a delay-test result, else what its group recorded.
    std::optional<qint64> delayOf(const QString& groupName, const QString& proxyName) const;

    // The drawn widths of the names this menu shows, shared by its renderings.
    NameWidths& nameWidths() const;

    // The client the delay-test rows use; gone when the controller replaced it.
    std::weak_ptr<GroupDelayClient> delayClient() const { return delayClient_; }

    // Applies one in-process notification; names and keys other than the three above, and
    // values of the wrong type, are ignored.
    void apply(const QString& name, const QVariantMap& userInfo);
    // Shows each listed group's node as the published groups change: the rows keep their place
    // and delays, only the node named changes.
    void followChoices(const controller::PublishedState& state);

Q_SIGNALS:
    void proxyModeChanged(tarnwick::ProxyMode mode);
    void groupSelectionChanged(const QString& groupName, const QString& node);
    void proxyDelayChanged(const QString& proxyName, qint64 delay);

private:
    void setMode(ProxyMode mode);
    void showSelection(const QString& groupName, const QString& nodeName);
    static void updateItems(QList<MenuItem>& items, const std::function<void(MenuItem&)>& fn);

    QList<MenuItem> items_;
    ProxyMode mode_;
    QList<api::ProxyGroup> groups_;
    QHash<QString, qsizetype> groupIndex_;
    QHash<QString, QString> selections_; // group name -> node, from notifications
    QHash<QString, qint64> delays_;      // proxy name -> ms, from delay tests
    std::weak_ptr<GroupDelayClient> delayClient_;
    mutable std::shared_ptr<NameWidths> nameWidths_; // made when a rendering first measures
};

} // namespace tarnwick::shell
