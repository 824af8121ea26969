// From the controller's state to the status item and the menu: debounces, the menu-open rule
// (and the change applied once the menu closes), the group signature, tooltips and opacity.
#include "FakeController.h"
#include "MenuHooks.h"

#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "menubar/shell/ShellBindings.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using test::FakeController;
using test::makeGroup;
using namespace std::chrono_literals;

// Runs the real builder, presenter and bindings against a fake controller and a clock that moves
// only when a test advances it. Two kinds of delivery have to be driven by hand: processEvents()
// for what is queued on the event loop, clock.advance() for what is debounced. Each test reads the
// outcome from `rebuilds`, `appearance` and `view`.
class ShellBindingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp.redirectAppFolders();
        i18n::setLanguage("en");
        // Only a1 starts with a delay. The group cases below rely on a2 having none, so that its
        // first one counts as a change of the menu's shape.
        controller.setGroups(
            {makeGroup("A", {"a1", "a2"}, QString("a1"), QHash<QString, qint64>{{"a1", 50}})});
        builder = std::make_unique<MenuBarContentBuilder>(
            &controller, &bus, [] { return AppSettings{}; }, test::idleMenuHooks(), clock);
        // The mode is read through a callback, so a test changes it by assigning `displayMode`;
        // the second callback keeps the last appearance for the checks.
        presenter = std::make_unique<StatusItemPresenter>(
            &controller, &view, [this] { return displayMode; },
            [this](const StatusItemAppearance& a) { appearance = a; });
        bindings = std::make_unique<ShellBindings>(&controller, builder.get(), presenter.get(), clock,
                                                   [this] { ++rebuilds; });
        bindings->setup();
        QCoreApplication::processEvents(); // the first delivery
        // Setup's own rebuild is dropped here, so every test counts from zero.
        rebuilds = 0;
    }

    test::TempDir temp;
    FakeController controller;
    bus::NotificationBus bus;
    async::ManualClock clock;
    StatusItemView view{QImage()};
    StatusBarDisplayMode displayMode = StatusBarDisplayMode::iconAndSpeed;
    StatusItemAppearance appearance;
    // These three are declared after the controller, bus, clock and view they point to, and the
    // bindings after the builder and presenter, so destruction in reverse order never leaves one
    // with a dangling pointer.
    std::unique_ptr<MenuBarContentBuilder> builder;
    std::unique_ptr<StatusItemPresenter> presenter;
    std::unique_ptr<ShellBindings> bindings;
    int rebuilds = 0;
};

TEST_F(ShellBindingsTest, FirstDeliveryShowsTheStateAndOneMenu) {
    // SetUp counted it: here the tooltip it left behind.
    EXPECT_EQ(appearance.tooltip.section(QLatin1Char('\n'), 0, 0),
              i18n::localized("status.tooltip.proxy_disabled"));
    // Half opacity goes with a connected core whose system proxy and enhanced mode are both off.
    EXPECT_DOUBLE_EQ(appearance.opacity, 0.5);
}

TEST_F(ShellBindingsTest, ModeChangesWithin100msRebuildOnceAfterTheLast) {
    // The changes fall at 0, 60 and 120 ms, and each restarts the 100 ms wait: nothing has
    // happened at 219 ms, and the single rebuild comes at 220 ms.
    controller.setMode(ProxyMode::global);
    clock.advance(60ms);
    controller.setMode(ProxyMode::direct);
    clock.advance(60ms);
    controller.setMode(ProxyMode::rule);
    clock.advance(99ms);
    EXPECT_EQ(rebuilds, 0);
    clock.advance(1ms);
    EXPECT_EQ(rebuilds, 1);
    // A timer left over from an earlier change would show up here as a second rebuild.
    clock.advance(500ms);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(ShellBindingsTest, ModeChangeWhileTheMenuIsOpenIsAppliedWhenItCloses) {
    builder->menuWillOpen();
    controller.setMode(ProxyMode::global);
    // The debounce runs out while the menu is open, so the rebuild is held as pending instead of
    // being dropped.
    clock.advance(100ms);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_TRUE(bindings->hasRebuildPending());
    builder->menuDidClose();
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
    EXPECT_FALSE(bindings->hasRebuildPending());

    // Closing again without a change rebuilds nothing.
    builder->menuWillOpen();
    builder->menuDidClose();
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
}

// The Core submenu offers Stop and Restart or Start by the connection's kind: a change of kind
// rebuilds the menu, one within a kind (another error text) only the status item.
TEST_F(ShellBindingsTest, AChangeOfTheConnectionsKindRebuildsTheMenu) {
    const struct {
        api::ConnectionStatus status;
        // A running total, not a count per step: the second error leaves it at 3.
        int rebuildsAfter;
    } steps[] = {
        {api::ConnectionStatus::connecting(), 1},     {api::ConnectionStatus::connected(), 2},
        {api::ConnectionStatus::error("crashed"), 3}, {api::ConnectionStatus::error("again"), 3},
        {api::ConnectionStatus::disconnected(), 4},
    };
    for (const auto& step : steps) {
        controller.setStatus(step.status);
        // The clock stands still throughout, so these rebuilds cannot depend on a debounce.
        QCoreApplication::processEvents();
        EXPECT_EQ(rebuilds, step.rebuildsAfter) << int(step.status.kind());
    }
}

TEST_F(ShellBindingsTest, SystemProxyToggleRebuildsAtOnceEvenWhileOpen) {
    builder->menuWillOpen();
    controller.publishSystemProxy(true);
    EXPECT_EQ(rebuilds, 0); // delivered on the next turn of the event loop
    QCoreApplication::processEvents();
    EXPECT_EQ(rebuilds, 1);
    // Only the tooltip's first line is compared, whatever lines follow it.
    EXPECT_EQ(appearance.tooltip.section(QLatin1Char('\n'), 0, 0),
              i18n::localized("status.tooltip.system_proxy_enabled"));
    EXPECT_DOUBLE_EQ(appearance.opacity, 1.0);
}

TEST_F(ShellBindingsTest, GroupChangesRebuildOnlyWhenTheMenuShapeChanges) {
    struct Case {
        const char* name;
        std::function<void(api::ProxyGroup&)> change;
        bool rebuilds;
    };
    // The cases build on each other, since each one edits the groups the previous one left. The
    // delay case, for instance, needs a2 still without an entry when it runs.
    const Case cases[] = {
        {"another current node", [](api::ProxyGroup& g) { g.now = QString("a2"); }, false},
        {"a delay value changes", [](api::ProxyGroup& g) { g.nodeDelays->insert("a1", 900); }, false},
        {"icon and type",
         [](api::ProxyGroup& g) {
             g.icon = QString("https://x/i.png");
             g.type = "URLTest";
         },
         false},
        {"a node gets its first delay", [](api::ProxyGroup& g) { g.nodeDelays->insert("a2", 70); }, true},
        {"a member more", [](api::ProxyGroup& g) { g.all.append("a3"); }, true},
        {"another id", [](api::ProxyGroup& g) { g.id = "A2"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuilds = 0;
        // The edit is made on a copy and handed back through setGroups(), so the controller's own
        // list changes only there.
        QList<api::ProxyGroup> groups = controller.groups();
        c.change(groups[0]);
        controller.setGroups(groups);
        // Group changes wait 50 ms, half the wait of a mode change: nothing at 49 ms, then one
        // rebuild or none at 50 ms.
        clock.advance(49ms);
        EXPECT_EQ(rebuilds, 0);
        clock.advance(1ms);
        EXPECT_EQ(rebuilds, c.rebuilds ? 1 : 0);
    }
}

TEST_F(ShellBindingsTest, GroupRebuildDoesNotWaitForTheMenuToClose) {
    // Unlike a mode change, a new group is rebuilt as soon as its 50 ms are over, with the menu
    // still open.
    builder->menuWillOpen();
    QList<api::ProxyGroup> groups = controller.groups();
    groups.append(makeGroup("B", {"b1"}));
    controller.setGroups(groups);
    clock.advance(50ms);
    EXPECT_EQ(rebuilds, 1);
}

TEST_F(ShellBindingsTest, IconOnlyNeverShowsTheSpeeds) {
    displayMode = StatusBarDisplayMode::iconOnly;
    // A sample like the last announces nothing: the two differ.
    controller.setTraffic(1000, 1000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.showsSpeed());
    EXPECT_EQ(view.width(), 26);
    // Hidden speeds are not formatted: the text stays at its initial value although 1000 was
    // delivered.
    EXPECT_EQ(view.uploadText(), "0KB/s");

    displayMode = StatusBarDisplayMode::speedOnly;
    // Speeds come in KB/s, upload first: 5000 / 1024 = 4.88 shows as 4.9MB/s, and 2048 / 1024 as
    // 2.0MB/s. The new mode takes effect with this delivery.
    controller.setTraffic(5000, 2048);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.width(), 48);
    EXPECT_EQ(view.uploadText(), "4.9MB/s");
    EXPECT_EQ(view.downloadText(), "2.0MB/s");
}

TEST(StatusItemAppearance, TooltipAndOpacityFollowTheConnection) {
    // Must come before the table, whose expected texts are looked up as it is built.
    i18n::setLanguage("en");
    struct Case {
        const char* name;
        api::ConnectionStatus status;
        bool systemProxy;
        bool enhanced;
        QString tooltip;
        double opacity;
    };
    // The connection's state outranks both switches: unless connected, the item stays dimmed even
    // with both on. Once connected, either switch is enough for full opacity.
    const Case cases[] = {
        {"disconnected", api::ConnectionStatus::disconnected(), true, true,
         i18n::localized("status.tooltip.disconnected"), 0.5},
        {"connecting", api::ConnectionStatus::connecting(), true, false,
         i18n::localized("status.tooltip.connecting"), 0.5},
        {"error", api::ConnectionStatus::error("port 7890 in use"), true, true,
         i18n::localized("status.tooltip.error").arg("port 7890 in use"), 0.5},
        {"both", api::ConnectionStatus::connected(), true, true,
         i18n::localized("status.tooltip.dual_mode_enabled"), 1.0},
        {"enhanced", api::ConnectionStatus::connected(), false, true,
         i18n::localized("status.tooltip.enhanced_mode_enabled"), 1.0},
        {"system proxy", api::ConnectionStatus::connected(), true, false,
         i18n::localized("status.tooltip.system_proxy_enabled"), 1.0},
        {"neither", api::ConnectionStatus::connected(), false, false,
         i18n::localized("status.tooltip.proxy_disabled"), 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StatusItemAppearance a = StatusItemAppearance::from(c.status, c.systemProxy, c.enhanced);
        EXPECT_EQ(a.tooltip, c.tooltip);
        EXPECT_DOUBLE_EQ(a.opacity, c.opacity);
    }
    // Checks the message itself, because the table's error row would still match if the localized
    // text had no place for it: both sides would then lack it.
    EXPECT_TRUE(StatusItemAppearance::from(api::ConnectionStatus::error("port 7890 in use"), false, false)
                    .tooltip.contains("port 7890 in use"));
}

} // namespace
} // namespace tarnwick::shell
