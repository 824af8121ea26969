// The status-item menu as data: sections and their switches, fallbacks without a controller,
// the profile, core and update items, group submenus, and the open menu following notifications.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/bus/NotificationBus.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/MenuItemFactory.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using test::FakeController;
using test::makeGroup;

// Checks the menu as plain data: a model is built from a controller holding fixed state, and its
// rows are compared by id, value, colour, symbol and check state, with no widget involved. The
// fixture's build() reads the controller and the settings as they stand at the call, so a test
// sets its state first and builds afterwards. The later tests keep one built model instead and
// change what lies behind it, by posting on the shared bus or publishing groups again, then read
// the same model. Row positions matter in the submenu checks, since nodes follow two leading rows.
QStringList idsOf(const QList<MenuItem>& items) {
    QStringList ids;
    for (const MenuItem& item : items)
        ids.append(item.id);
    return ids;
}

// The ten values are positional, so which switch a value sets depends on the field order in
// MenuItemVisibility. A test that needs one section starts from allSwitches(false) and sets that
// field by name.
MenuItemVisibility allSwitches(bool on) {
    return MenuItemVisibility{on, on, on, on, on, on, on, on, on, on};
}

// Members are destroyed in reverse order, so the temporary folder outlives the controller, the bus
// and the clock. The builder gets raw pointers to the controller and the bus, and a model held in
// a test body is gone before either of them.
class MenuModelTest : public ::testing::Test {
protected:
    // English is set before any model is built, because labels are compared with localized texts.
    // GLOBAL sits beside Proxy on purpose: the section test expects a row for Proxy alone, so its
    // list also shows the filter at work in the default mode.
    void SetUp() override {
        temp.redirectAppFolders();
        i18n::setLanguage("en");
        controller.setGroups(
            {makeGroup("Proxy", {"HK", "JP"}, QString("HK")), makeGroup("GLOBAL", {"Proxy", "DIRECT"})});
        // One traffic record gives one row, whose id ends in its index: subscriptionTraffic.0.
        controller.setTrafficList({api::ProviderSubscriptionInfo{1, 2, 3, 0, 0, QString("Airport")}});
    }

    // Stores the switches in the fixture first, because the builder gets its settings through a
    // callback and not as a value. The last visibility passed stays in `settings` until the next
    // call replaces it.
    std::shared_ptr<MenuModel> build(MenuItemVisibility visibility = allSwitches(true)) {
        settings.menuItemVisibility = visibility;
        // The builder is a local and is destroyed on return, so the model handed back has to work
        // without it. The tests that post notifications to a built model depend on this.
        MenuBarContentBuilder builder(
            &controller, &bus, [this] { return settings; }, test::idleMenuHooks(), clock);
        return builder.buildMenu();
    }

    test::TempDir temp;
    FakeController controller;
    bus::NotificationBus bus;
    async::ManualClock clock;
    AppSettings settings;
};

// Compares whole id lists, so a row added, dropped or moved in the builder has to be entered here
// too. Separators share the one id "separator", which makes them visible in the list but not
// distinguishable through find().
TEST_F(MenuModelTest, SectionsFollowTheVisibilitySwitches) {
    EXPECT_EQ(idsOf(build()->items()), (QStringList{"header",
                                                    "statistics",
                                                    "subscriptionTraffic.0",
                                                    "separator",
                                                    "proxyStatus",
                                                    "copyProxyCommand",
                                                    "copyProxyCommandExternal",
                                                    "separator",
                                                    "proxyMode",
                                                    "addRule",
                                                    "separator",
                                                    "group.Proxy",
                                                    "separator",
                                                    "config",
                                                    "separator",
                                                    "nativeDashboard",
                                                    "dashboard",
                                                    "separator",
                                                    "kernel",
                                                    "directories",
                                                    "checkUpdate",
                                                    "separator",
                                                    "settings",
                                                    "separator",
                                                    "quit"}));
    // With the switches off, the groups and profile sections vanish together with their
    // separators. The section of kernel, directories and checkUpdate loses its rows but keeps its
    // separator, hence the two in a row before settings.
    EXPECT_EQ(idsOf(build(allSwitches(false))->items()),
              (QStringList{"header", "separator", "proxyStatus", "separator", "proxyMode", "separator",
                           "nativeDashboard", "separator", "separator", "settings", "separator", "quit"}));
}

// The switch, not the number of groups, decides whether the section's separator is written. With
// showProxyGroups on and an empty list there is one separator more than with everything off: 13
// ids instead of 12, the extra one just before nativeDashboard.
TEST_F(MenuModelTest, GroupSectionWithoutGroupsLeavesTwoSeparators) {
    controller.setGroups({});
    MenuItemVisibility visibility = allSwitches(false);
    visibility.showProxyGroups = true;
    EXPECT_EQ(
        idsOf(build(visibility)->items()),
        (QStringList{"header", "separator", "proxyStatus", "separator", "proxyMode", "separator", "separator",
                     "nativeDashboard", "separator", "separator", "settings", "separator", "quit"}));
}

// The name is compared without regard to case and as a whole. "Global" is left out in direct mode
// and "global" appears in global mode, while "Globalist" is an ordinary group that rule mode
// lists.
TEST_F(MenuModelTest, GlobalGroupIsListedOnlyInGlobalMode) {
    struct Case {
        const char* name;
        ProxyMode mode;
        bool listed;
    };
    const Case cases[] = {
        {"GLOBAL", ProxyMode::rule, false},  {"Global", ProxyMode::direct, false},
        {"global", ProxyMode::rule, false},  {"GLOBAL", ProxyMode::global, true},
        {"global", ProxyMode::global, true}, {"Globalist", ProxyMode::rule, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Mode and groups are both set before the build, since the filter is checked on a freshly
        // built model in each pass. The single group replaces the fixture's two, so nothing else
        // can answer to the id looked up.
        controller.setMode(c.mode);
        api::ProxyGroup hidden = makeGroup(c.name, {"A"});
        hidden.hidden = true; // the menu does not consult it
        controller.setGroups({hidden});
        const auto model = build();
        EXPECT_EQ(model->find(QString("group.") + c.name) != nullptr, c.listed);
    }
}

// The row sums up two independent switches in one value, colour and symbol, while its submenu
// still shows them separately.
TEST_F(MenuModelTest, ProxyStatusRowFollowsBothSwitches) {
    struct Case {
        bool systemProxy;
        bool enhanced;
        const char* valueKey;
        MenuColor color;
        const char* symbol;
    };
    // Enhanced mode decides the green: it is green with or without the system proxy, and blue is
    // left for the system proxy alone. The value and the symbol differ in all four combinations.
    const Case cases[] = {
        {true, true, "proxy_status.both", MenuColor::green, "shield.lefthalf.filled.badge.checkmark"},
        {true, false, "proxy_status.system_proxy", MenuColor::blue, "network"},
        {false, true, "proxy_status.enhanced_mode", MenuColor::green, "bolt.shield"},
        {false, false, "proxy_status.off", MenuColor::gray, "circle.slash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.valueKey);
        // Both switches are published in every pass, also when false, so that no state is left
        // over from the case before.
        controller.publishSystemProxy(c.systemProxy);
        controller.publishEnhancedMode(c.enhanced);
        const auto model = build();
        const MenuItem* row = model->find("proxyStatus");
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->value, i18n::localized(c.valueKey));
        EXPECT_EQ(row->color, c.color);
        EXPECT_EQ(row->symbol, c.symbol);
        // The size is asserted, not just expected, because the lines below index both entries.
        // Their order is fixed: system proxy first, enhanced mode second.
        ASSERT_EQ(row->submenu.size(), 2);
        EXPECT_EQ(row->submenu[0].checked, c.systemProxy);
        EXPECT_EQ(row->submenu[0].action, MenuAction::toggleSystemProxy);
        EXPECT_EQ(row->submenu[1].checked, c.enhanced);
        EXPECT_EQ(row->submenu[1].action, MenuAction::toggleEnhancedMode);
    }
}

// The limit counts visible characters, not QChar units, and the cut label is again 20 long: 17
// characters of the name plus three dots.
TEST_F(MenuModelTest, ProfileLabelIsCutAfterTwentyCharacters) {
    struct Case {
        QString label;
        QString shown;
    };
    // Twenty flags are 80 code units and still pass whole; with 21 the cut falls after the 17th
    // flag, at unit 68. A cut by code units would shorten the first of these and could leave half
    // a surrogate pair at the end.
    const Case cases[] = {
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrst"},  // 20: whole
        {"abcdefghijklmnopqrstu", "abcdefghijklmnopq..."}, // 21: 17 and "..."
        {"", ""},
        {QString::fromUtf8("香港节点香港节点香港节点香港节点香港节点"),
         QString::fromUtf8("香港节点香港节点香港节点香港节点香港节点")},
        // A flag is one character of four code units: never split, counted once.
        {QString::fromUtf8("🇭🇰").repeated(20), QString::fromUtf8("🇭🇰").repeated(20)},
        {QString::fromUtf8("🇭🇰").repeated(21), QString::fromUtf8("🇭🇰").repeated(17) + "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        EXPECT_EQ(shortenedLabel(c.label), c.shown);
    }
}

// Walks one controller through three states: a listed selection, a selection missing from the
// list, and no selection with a subscription but no profiles.
TEST_F(MenuModelTest, ProfileItemLabelAndSubmenu) {
    controller.configs = {
        {"a.yaml", "Home profile with a long name", "a.yaml", profiles::ProfileSource::local()},
        {"b.yaml", "b", "b.yaml", profiles::ProfileSource::local()}};
    controller.selectProfile(QString("a.yaml"));
    auto model = build();
    const MenuItem* config = model->find("config");
    ASSERT_NE(config, nullptr);
    // The label has 29 characters, so the first 17, "Home profile with", stay and the dots follow.
    // The full name is not shown in the row's value.
    EXPECT_EQ(config->value, "Home profile with...");
    // The profiles come first in the controller's order, followed by import, the subscription
    // actions and the actions on the selected profile, with a separator between the blocks.
    EXPECT_EQ(idsOf(config->submenu),
              (QStringList{"config.item.a.yaml", "config.item.b.yaml", "separator", "config.import",
                           "separator", "config.addSubscription", "config.updateAll", "separator",
                           "config.edit", "config.reload", "config.reveal"}));
    EXPECT_TRUE(config->submenu[0].checked);
    EXPECT_FALSE(config->submenu[1].checked);
    // The payload is the same text that selectProfile() was given, wrapped as a QString in the
    // variant, so the row can be matched to the selection without reading its title.
    EXPECT_EQ(config->submenu[0].payload, QVariant(QString("a.yaml")));
    EXPECT_FALSE(model->find("config.updateAll")->enabled); // no subscriptions
    EXPECT_TRUE(model->find("config.edit")->enabled);
    EXPECT_TRUE(model->find("config.reveal")->enabled);

    // A selection that is not listed shows its raw name; no selection shows the placeholder.
    controller.selectProfile(QString("gone.yaml"));
    // find() returns a pointer into the model, and the model built here is a temporary that lives
    // to the end of the comparison. Reading the value within the same expression is fine; storing
    // the pointer would leave it dangling.
    EXPECT_EQ(build()->find("config")->value, "gone.yaml");
    controller.selectProfile(std::nullopt);
    controller.configs.clear();
    controller.subscriptionList = {
        profiles::SubscriptionInfo{QUuid::createUuid(), "S", "https://x", 0, {}, "s.yaml", {}}};
    // Assigning the new model releases the old one, and `config` still points into that one until
    // it is looked up again on the next line.
    model = build();
    config = model->find("config");
    EXPECT_EQ(config->value, i18n::localized("config.placeholder.select"));
    EXPECT_EQ(config->submenu.first().id, "config.import"); // no separator before it
    // Updating all depends on stored subscriptions, not on profiles: one subscription enables it
    // although the profile list is empty.
    EXPECT_TRUE(model->find("config.updateAll")->enabled);
    // Edit and reveal need a selected profile and are disabled without one, whereas reload stays
    // available.
    EXPECT_FALSE(model->find("config.edit")->enabled);
    EXPECT_FALSE(model->find("config.reveal")->enabled);
    EXPECT_TRUE(model->find("config.reload")->enabled);
}

// The submenu is rebuilt from the connection status: stop and restart appear while connected,
// start in the other three states.
TEST_F(MenuModelTest, CoreItemFollowsTheConnection) {
    struct Case {
        const char* name;
        api::ConnectionStatus status;
        QStringList items;
        bool firstEnabled;
        MenuColor color;
    };
    // Connecting keeps the start row but disables it, so the core cannot be started a second time
    // meanwhile. An error gives the same rows and colour as a plain disconnect; its message is not
    // part of this item.
    const Case cases[] = {
        {"connecting", api::ConnectionStatus::connecting(), {"kernel.start"}, false, MenuColor::orange},
        {"connected",
         api::ConnectionStatus::connected(),
         {"kernel.stop", "kernel.restart"},
         true,
         MenuColor::green},
        {"disconnected", api::ConnectionStatus::disconnected(), {"kernel.start"}, true, MenuColor::gray},
        {"error", api::ConnectionStatus::error("boom"), {"kernel.start"}, true, MenuColor::gray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.setStatus(c.status);
        const auto model = build();
        const MenuItem* coreMenu = model->find("kernel");
        ASSERT_NE(coreMenu, nullptr);
        EXPECT_EQ(idsOf(coreMenu->submenu), c.items);
        // The first row is the one whose state varies: stop when connected, otherwise start. The
        // id list above has already shown that the submenu is not empty, provided that check
        // passed.
        EXPECT_EQ(coreMenu->submenu.first().enabled, c.firstEnabled);
        EXPECT_EQ(coreMenu->color, c.color);
    }
}

// Two things are derived separately: the colour from whether an update exists, the longer title
// from whether its version is known. An update of unknown version is therefore red with the
// ordinary title.
TEST_F(MenuModelTest, UpdateItemNamesTheNewVersion) {
    const QString plain = i18n::localized("footer.check_update");
    // With "2.1.0" the title becomes the plain text, " → v2.1.0 " and the localized upgrade note.
    // The "v" is added by the menu and is not part of the stored version.
    controller.update = {true, QString("2.1.0")};
    const auto withVersion = build();
    EXPECT_EQ(withVersion->find("checkUpdate")->title,
              plain + " → v2.1.0 " + i18n::localized("footer.upgrade_available"));
    EXPECT_EQ(withVersion->find("checkUpdate")->color, MenuColor::red);
    controller.update = {true, std::nullopt};
    EXPECT_EQ(build()->find("checkUpdate")->title, plain);
    EXPECT_EQ(build()->find("checkUpdate")->color, MenuColor::red);
    controller.update = {};
    EXPECT_EQ(build()->find("checkUpdate")->color, MenuColor::teal);
}

// Does not use the fixture, which always passes a controller, and so has to redirect the
// application folders itself. A null controller is a supported input: the builder returns a model
// whose fixed rows still exist.
TEST(MenuModelWithoutController, GivesTheFallbackItems) {
    test::TempDir temp;
    temp.redirectAppFolders();
    bus::NotificationBus bus;
    async::ManualClock clock;
    MenuBarContentBuilder builder(
        nullptr, &bus, [] { return AppSettings{}; }, test::idleMenuHooks(), clock);
    const auto model = builder.buildMenu();
    for (const char* id : {"header", "statistics", "proxyStatus", "proxyMode", "config", "kernel"}) {
        SCOPED_TRACE(id);
        const MenuItem* item = model->find(id);
        ASSERT_NE(item, nullptr);
        // A fallback row is inert: plain kind, no submenu and no action. Lookups by id keep
        // working, but there is nothing to click.
        EXPECT_EQ(item->kind, MenuRowKind::plain);
        EXPECT_FALSE(item->hasSubmenu());
        EXPECT_EQ(item->action, MenuAction::none);
    }
    EXPECT_EQ(model->find("header")->title, "");
    // The fixture's traffic switches play no part here; without a controller there are no records,
    // so not even the row with index 0 is made.
    EXPECT_EQ(model->find("subscriptionTraffic.0"), nullptr);
    EXPECT_EQ(model->find("kernel")->symbol, "");
}

TEST_F(MenuModelTest, ModeRowsFollowProxyModeChanged) {
    controller.setMode(ProxyMode::rule);
    auto model = build();
    QSignalSpy changed(model.get(), &MenuModel::proxyModeChanged);
    // Looks the mode row up anew at each call and collects all checked options, so a second option
    // left checked after a change would show up as an extra id.
    auto checkedOptions = [&] {
        QStringList ids;
        for (const MenuItem& option : model->find("proxyMode")->submenu) {
            if (option.checked)
                ids.append(option.id);
        }
        return ids;
    };
    EXPECT_EQ(idsOf(model->find("proxyMode")->submenu),
              (QStringList{"proxyMode.direct", "proxyMode.global", "proxyMode.rule"}));
    EXPECT_EQ(checkedOptions(), QStringList{"proxyMode.rule"});

    // The mode travels as a ProxyMode inside the variant. The model applies it before post()
    // returns, which is why no event loop turn is needed, and controller.setMode() is not called:
    // the notification alone moves the check mark, the value and the symbol.
    bus.post(notification::proxyModeChanged,
             {{notification::key::mode, QVariant::fromValue(ProxyMode::global)}});
    EXPECT_EQ(checkedOptions(), QStringList{"proxyMode.global"});
    EXPECT_EQ(model->find("proxyMode")->value, i18n::localized("proxy_mode.global"));
    EXPECT_EQ(model->find("proxyMode")->symbol, "globe");
    EXPECT_EQ(changed.count(), 1);

    // The same mode again, and the mode as text: nothing changes.
    bus.post(notification::proxyModeChanged,
             {{notification::key::mode, QVariant::fromValue(ProxyMode::global)}});
    // A QString is not converted to a mode. Were it accepted, the check would move to rule and the
    // count would become 2.
    bus.post(notification::proxyModeChanged, {{notification::key::mode, QString("rule")}});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(checkedOptions(), QStringList{"proxyMode.global"});
}

// Covers how the chosen node is picked, how a node's rows are laid out, and what groups without a
// choice, without nodes or without a record give.
TEST_F(MenuModelTest, GroupSubmenuFromTheGroupRecord) {
    // "A" is listed twice and has the one measured delay, while `now` names B. That lets the rows
    // show both the precedence of `fixed` and the treatment of duplicates.
    api::ProxyGroup fixed =
        makeGroup("Auto", {"A", "B", "A"}, QString("B"), QHash<QString, qint64>{{"A", 120}});
    fixed.fixed = QString("A");
    api::ProxyGroup emptyFixed = makeGroup("Manual", {"A", "B"}, QString("B"));
    emptyFixed.fixed = QString("");
    controller.setGroups({fixed, emptyFixed, makeGroup("None", {"A"}), makeGroup("Empty", {})});
    const auto model = build();

    const QList<MenuItem> autoRows = model->groupSubmenu("Auto");
    EXPECT_EQ(model->find("group.Auto")->value, "A"); // `fixed` wins over `now`
    // Two rows come before the nodes, the speed test and a separator, so node i sits at index i +
    // 2: three nodes make five rows. Duplicates are kept, and the check mark goes by name, not by
    // position.
    ASSERT_EQ(autoRows.size(), 5);
    EXPECT_EQ(autoRows[0].kind, MenuRowKind::speedTest);
    EXPECT_EQ(autoRows[1].kind, MenuRowKind::separator);
    EXPECT_TRUE(autoRows[2].checked);
    EXPECT_FALSE(autoRows[3].checked);
    EXPECT_TRUE(autoRows[4].checked); // listed twice: both checked
    EXPECT_EQ(autoRows[2].delay, 120);
    EXPECT_EQ(autoRows[3].delay, std::nullopt); // no entry: no badge
    // The payload carries the node name for the click handler; index 3 is the second node, B.
    EXPECT_EQ(nodeChoiceFrom(autoRows[3].payload)->node, "B");

    EXPECT_EQ(model->find("group.Manual")->value, "B");
    EXPECT_EQ(model->find("group.None")->value, "");
    // This group was made with neither `now` nor `fixed`, so no node is guessed as the current
    // one.
    for (const MenuItem& row : model->groupSubmenu("None"))
        EXPECT_FALSE(row.checked);
    // A known group without nodes still has its two leading rows, whereas an unknown name gives an
    // empty list, so the two cases can be told apart.
    EXPECT_EQ(model->groupSubmenu("Empty").size(), 2);
    EXPECT_TRUE(model->groupSubmenu("Unknown").isEmpty());
}

TEST_F(MenuModelTest, NotificationsReachGroupsAndSubmenusBuiltLater) {
    controller.setGroups(
        {makeGroup("A", {"HK", "JP"}, QString("HK")), makeGroup("B", {"JP", "US"}, QString("US"))});
    const auto model = build();
    QSignalSpy delays(model.get(), &MenuModel::proxyDelayChanged);
    QSignalSpy selections(model.get(), &MenuModel::groupSelectionChanged);

    // JP belongs to both groups, but one measurement gives one signal, not one for each group. The
    // value has to be a qint64.
    bus.post(notification::speedTestFinishForProxy,
             {{notification::key::proxyName, QString("JP")}, {notification::key::rawValue, qint64(230)}});
    bus.post(notification::proxyGroupSelectionChanged, {{notification::key::groupName, QString("A")},
                                                        {notification::key::selectedNode, QString("JP")}});
    // Ignored: a delay that is not an integer, a selection without its node.
    bus.post(notification::speedTestFinishForProxy,
             {{notification::key::proxyName, QString("HK")}, {notification::key::rawValue, QString("12")}});
    bus.post(notification::proxyGroupSelectionChanged, {{notification::key::groupName, QString("B")}});

    EXPECT_EQ(delays.count(), 1);
    EXPECT_EQ(selections.count(), 1);
    EXPECT_EQ(model->find("group.A")->value, "JP");
    EXPECT_EQ(model->find("group.B")->value, "US");
    // The submenus are first asked for here, after the posts, so what they show must have been
    // kept by the model. In A, index 2 is HK and index 3 is JP: the check has moved to JP, and HK
    // has no delay since its text value was ignored.
    const QList<MenuItem> a = model->groupSubmenu("A");
    EXPECT_FALSE(a[2].checked);
    EXPECT_TRUE(a[3].checked);
    EXPECT_EQ(a[3].delay, 230);
    EXPECT_EQ(a[2].delay, std::nullopt);
    EXPECT_EQ(model->groupSubmenu("B")[2].delay, 230); // same proxy in another group
}

// A node chosen in the menu reaches a built menu through the published groups, on one channel:
// the row names it, a group not listed or a choice left empty changes nothing.
TEST_F(MenuModelTest, ThePublishedChoicesReachABuiltMenu) {
    controller.setGroups(
        {makeGroup("A", {"HK", "JP"}, QString("HK")), makeGroup("B", {"JP", "US"}, QString("US"))});
    const auto model = build();
    QSignalSpy selections(model.get(), &MenuModel::groupSelectionChanged);

    // Three changes are published at once: A moves to JP, B loses its choice and C is new. Of
    // these, A alone gives a signal.
    controller.setGroups({makeGroup("A", {"HK", "JP"}, QString("JP")),
                          makeGroup("B", {"JP", "US"}, QString()), makeGroup("C", {"HK"}, QString("HK"))});
    ASSERT_EQ(selections.count(), 1);
    // The signal's first argument is the group and its second the node.
    EXPECT_EQ(selections[0][0].toString(), "A");
    EXPECT_EQ(selections[0][1].toString(), "JP");
    EXPECT_EQ(model->find("group.A")->value, "JP");
    // The model holds on to US although the controller now has no choice for B.
    EXPECT_EQ(model->find("group.B")->value, "US");
    EXPECT_TRUE(model->groupSubmenu("A")[3].checked);

    // The same choices again: nothing to show.
    controller.setGroups(
        {makeGroup("A", {"HK", "JP"}, QString("JP")), makeGroup("B", {"JP", "US"}, QString("US"))});
    // Publishing US for B matches the value the model had kept, so its return is no change either.
    // C has also gone from the list, without a signal.
    EXPECT_EQ(selections.count(), 1);
}

} // namespace
} // namespace tarnwick::shell
