/*
 * Turns a proxy group into menu data in two stages: first the group's own row, marked as having a
 * lazy submenu, then, by a separate call, the rows of that submenu.
 */
#include "menubar/shell/MenuItemFactory.h"

#include "common/i18n/Localization.h"

namespace tarnwick::shell::MenuItemFactory {

// A non-empty `fixed` wins over `now`; with neither, the text is empty.
QString selectionText(const api::ProxyGroup& group) {
    if (group.fixed && !group.fixed->isEmpty())
        return *group.fixed;
    return group.now.value_or(QString());
}

MenuItem createProxyGroupMenuItem(const api::ProxyGroup& group) {
    MenuItem item;
    item.kind = MenuRowKind::proxyGroup;
    item.id = QStringLiteral("group.") + group.name;
    item.title = group.name;
    item.value = selectionText(group);
    item.groupName = group.name;
    item.lazySubmenu = true;
    if (group.icon && !group.icon->isEmpty())
        item.iconURL = group.icon;
    return item;
}

QList<MenuItem> groupSubmenu(const api::ProxyGroup& group, const QString& selection,
                             const QHash<QString, qint64>& testedDelays) {
    QList<MenuItem> rows;
    // Two more than the members, for the delay test and the separator: three nodes make five rows.
    rows.reserve(group.all.size() + 2);

    MenuItem test;
    test.kind = MenuRowKind::speedTest;
    test.id = QStringLiteral("group.%1.delayTest").arg(group.name);
    test.title = i18n::localized("delay_test");
    test.action = MenuAction::runGroupDelayTest;
    test.groupName = group.name;
    rows.append(std::move(test));
    rows.append(MenuItem::separatorItem());

    // Node names are appended rather than filled in with a second arg(), which would also replace
    // a "%1" inside the group's name.
    const QString idPrefix = QStringLiteral("group.%1.node.").arg(group.name);
    for (const QString& node : group.all) {
        MenuItem row;
        row.kind = MenuRowKind::proxyNode;
        row.id = idPrefix + node;
        row.title = node;
        row.groupName = group.name;
        row.action = MenuAction::selectProxyGroupNode;
        row.payload = nodeChoicePayload(group.name, node);
        // Matched by name, so a name listed twice is checked twice, and both rows share one id.
        row.checked = node == selection;
        // A delay in `testedDelays` takes precedence over the group's own table; with no entry
        // there and no table, the delay stays unset.
        if (auto tested = testedDelays.constFind(node); tested != testedDelays.cend())
            row.delay = *tested;
        else if (group.nodeDelays)
            row.delay = group.nodeDelays->find(node);
        rows.append(std::move(row));
    }
    return rows;
}

} // namespace tarnwick::shell::MenuItemFactory
