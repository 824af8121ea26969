/*
 * Keeps one menu's rows current by laying two overlays, the chosen nodes and the tested delays,
 * over the groups the menu was built with. Changes arrive as bus posts through apply() or from the
 * published state through followChoices(). Each change is stored before its signal goes out, so a
 * listener that reads the model back gets the new value. The member lists stay as they were at
 * construction; a submenu built on demand combines them with the overlays.
 */
#include "menubar/shell/MenuModel.h"

#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/shell/MenuFit.h"
#include "menubar/shell/MenuItemFactory.h"

#include <functional>

namespace tarnwick::shell {

namespace {

// Tests the stored type, not convertibility: a double, a bool or the text "85" is refused,
// although toLongLong() could turn it into a number.
bool isInteger(const QVariant& value) {
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// Exact type again, since toString() would also accept numbers and other convertible values.
bool isText(const QVariant& value) {
    return value.metaType() == QMetaType::fromType<QString>();
}

// Depth first: a row's whole submenu is searched before its next sibling, which decides the winner
// when an id occurs twice.
const MenuItem* findIn(const QList<MenuItem>& items, const QString& id) {
    for (const MenuItem& item : items) {
        if (item.id == id)
            return &item;
        if (const MenuItem* inner = findIn(item.submenu, id))
            return inner;
    }
    return nullptr;
}

} // namespace

MenuModel::MenuModel(QList<MenuItem> items, ProxyMode mode, QList<api::ProxyGroup> groups,
                     std::weak_ptr<GroupDelayClient> delayClient, bus::NotificationBus* bus, QObject* parent,
                     std::shared_ptr<NameWidths> widths)
    : QObject(parent)
    , items_(std::move(items))
    , mode_(mode)
    , groups_(std::move(groups))
    , delayClient_(std::move(delayClient))
    , nameWidths_(std::move(widths)) {
    groupIndex_.reserve(groups_.size());
    // Backwards, so that of two groups with one name the first is the one found.
    for (qsizetype i = groups_.size() - 1; i >= 0; --i)
        groupIndex_.insert(groups_.at(i).name, i);
    if (bus)
        connect(bus, &bus::NotificationBus::posted, this, &MenuModel::apply);
}

MenuModel::~MenuModel() = default;

void MenuModel::followChoices(const controller::PublishedState& state) {
    // An empty node is skipped, so the row keeps the last one shown. Comparing with selectionOf()
    // keeps an unchanged node from being signalled again.
    const auto follow = [this, &state] {
        for (const api::ProxyGroup& group : state.proxies().proxyGroups) {
            const QString node = MenuItemFactory::selectionText(group);
            if (!node.isEmpty() && groupIndex_.contains(group.name) && node != selectionOf(group.name))
                showSelection(group.name, node);
        }
    };
    state.onChange(this, follow, &controller::ProxyState::proxyGroups);
}

// Rows of the group are changed at every depth. There is no comparison here, so a repeated
// notification signals again.
void MenuModel::showSelection(const QString& groupName, const QString& nodeName) {
    selections_.insert(groupName, nodeName);
    updateItems(items_, [&](MenuItem& item) {
        if (item.kind == MenuRowKind::proxyGroup && item.groupName == groupName)
            item.value = nodeName;
    });
    Q_EMIT groupSelectionChanged(groupName, nodeName);
}

NameWidths& MenuModel::nameWidths() const {
    if (!nameWidths_)
        nameWidths_ = std::make_shared<NameWidths>();
    return *nameWidths_;
}

// The pointer leads into items_. Don't keep it across an update: if a copy of the list is held
// elsewhere, the next change detaches and the pointer shows the old row.
const MenuItem* MenuModel::find(const QString& id) const {
    return findIn(items_, id);
}

QList<MenuItem> MenuModel::groupSubmenu(const QString& groupName) const {
    const auto index = groupIndex_.constFind(groupName);
    if (index == groupIndex_.cend())
        return {};
    const api::ProxyGroup& group = groups_.at(*index);
    // All tested delays are passed, so a proxy tested through one group shows its result in every
    // listed group that has it.
    return MenuItemFactory::groupSubmenu(group, selectionOf(groupName), delays_);
}

// A stored choice wins even when it is empty; the group's own record counts only without one.
QString MenuModel::selectionOf(const QString& groupName) const {
    if (auto chosen = selections_.constFind(groupName); chosen != selections_.cend())
        return *chosen;
    if (auto index = groupIndex_.constFind(groupName); index != groupIndex_.cend())
        return MenuItemFactory::selectionText(groups_.at(*index));
    return {};
}

// With 120 recorded by the group and 85 from a test, the answer is 85.
std::optional<qint64> MenuModel::delayOf(const QString& groupName, const QString& proxyName) const {
    if (auto tested = delays_.constFind(proxyName); tested != delays_.cend())
        return *tested;
    if (auto index = groupIndex_.constFind(groupName); index != groupIndex_.cend()) {
        const auto& recorded = groups_.at(*index).nodeDelays;
        if (recorded)
            return recorded->find(proxyName);
    }
    return std::nullopt;
}

void MenuModel::apply(const QString& name, const QVariantMap& userInfo) {
    if (name == notification::proxyModeChanged) {
        const QVariant mode = userInfo.value(notification::key::mode);
        if (mode.metaType() == QMetaType::fromType<ProxyMode>())
            setMode(mode.value<ProxyMode>());
    } else if (name == notification::proxyGroupSelectionChanged) {
        const QVariant group = userInfo.value(notification::key::groupName);
        const QVariant node = userInfo.value(notification::key::selectedNode);
        // Both values must pass before anything is stored, so a malformed post changes nothing.
        if (!isText(group) || !isText(node))
            return;
        showSelection(group.toString(), node.toString());
    } else if (name == notification::speedTestFinishForProxy) {
        const QVariant proxy = userInfo.value(notification::key::proxyName);
        const QVariant delay = userInfo.value(notification::key::rawValue);
        if (!isText(proxy) || !isInteger(delay))
            return;
        const QString proxyName = proxy.toString();
        const qint64 ms = delay.toLongLong();
        delays_.insert(proxyName, ms);
        Q_EMIT proxyDelayChanged(proxyName, ms);
    }
}

void MenuModel::setMode(ProxyMode mode) {
    if (mode == mode_)
        return;
    mode_ = mode;
    const QString title = i18n::localized(proxyModeDisplayNameKey(mode));
    updateItems(items_, [&](MenuItem& item) {
        if (item.kind == MenuRowKind::proxyModeRow) {
            item.value = title;
            item.symbol = proxyModeSymbol(mode);
            item.payload = QVariant::fromValue(mode);
        } else if (item.kind == MenuRowKind::proxyModeOption) {
            // Each option carries its own mode as payload, so exactly the rows equal to the new
            // mode are checked.
            item.checked = item.payload.value<ProxyMode>() == mode;
        }
    });
    Q_EMIT proxyModeChanged(mode);
}

// The row is handed to `fn` before its submenu is walked. `fn` may change a row but must not add
// to or remove from the list being walked, which would invalidate the loop.
void MenuModel::updateItems(QList<MenuItem>& items, const std::function<void(MenuItem&)>& fn) {
    for (MenuItem& item : items) {
        fn(item);
        if (!item.submenu.isEmpty())
            updateItems(item.submenu, fn);
    }
}

} // namespace tarnwick::shell

#include "moc_MenuModel.cpp"
