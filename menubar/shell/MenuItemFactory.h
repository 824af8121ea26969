#pragma once
// Turns one proxy group into its menu row and, when the row opens, its submenu rows.

#include "menubar/api/ControllerRecords.h"
#include "menubar/shell/MenuItem.h"

#include <QHash>
#include <QList>
#include <QString>

namespace tarnwick::shell {

namespace MenuItemFactory {

// The node a group shows: `fixed` when set and not empty, else `now` (even empty), else "".
QString selectionText(const api::ProxyGroup& group);

// The group's row: name, selection, icon address; its submenu is built when it opens.
MenuItem createProxyGroupMenuItem(const api::ProxyGroup& group);

// The delay-test row, a separator, then one row per member in order (duplicates included).
// `selection` is the node the group shows now; `testedDelays` (by proxy name) win over the
// group's recorded delays.
QList<MenuItem> groupSubmenu(const api::ProxyGroup& group, const QString& selection,
                             const QHash<QString, qint64>& testedDelays);

} // namespace MenuItemFactory

} // namespace tarnwick::shell
