/*
 * Runs the back ends that the factory picks, and the registry on top of them, against a fake
 * portal on the session bus. An environment filled in by hand goes to the factory and leads to a
 * back end of a known kind. Decisions and shortcut events arrive as signals, so the tests wait on
 * a spy before they look at state, and the portal fixture hands over to a test only after the
 * registry has reported a change of availability.
 */
#include "platform/shortcuts/GlobalShortcutRegistry.h"
#include "platform/shortcuts/PortalShortcutBackend.h"
#include "platform/shortcuts/ShortcutBackendFactory.h"
#include "tests/platform/shortcuts/FakePortal.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick::platform;
using tarnwick::test::ActionProbe;
using tarnwick::test::FakePortal;

namespace {

ShortcutEnvironment environment(const char* sessionType, const QByteArray& display, const QString& portal) {
    ShortcutEnvironment env;
    env.sessionType = sessionType;
    env.x11Display = display;
    env.portalService = portal;
    return env;
}

// The process id keeps the name apart from that of another test process on the same bus; nothing
// here registers it, so a back end given this name finds no portal.
QString nobody() {
    return "com.tarnwick.test.NoPortal.p" + QString::number(QCoreApplication::applicationPid());
}

// Waits until the backend has decided, without sleeping.
void waitForDecision(ShortcutBackend& backend) {
    // The spy is connected before the state is read, so a change in between is not missed. If the
    // decision has already been made, waiting would only run into the timeout. The result of the
    // wait is not checked: after a timeout the state is still starting, and the caller's own
    // expectations fail.
    QSignalSpy changed(&backend, &ShortcutBackend::availabilityChanged);
    if (backend.availability() == ShortcutAvailability::starting)
        changed.wait(10000);
}

} // namespace

TEST(ShortcutBackendFactory, ReportsUnavailableWhereTheDesktopAllowsNoGrabs) {
    const struct {
        const char* name;
        ShortcutEnvironment env;
        const char* kind;
        const char* reasonPart;
    } cases[] = {
        {"no display at all", environment("", "", nobody()), "none", "no X11 display and no Wayland session"},
        {"X11 display that cannot be reached", environment("x11", ":9876", nobody()), "none", ":9876"},
        {"Wayland without the portal", environment("wayland", "", nobody()), "portal",
         "no global shortcuts portal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto backend = createShortcutBackend(c.env);
        waitForDecision(*backend);
        EXPECT_EQ(backend->kind(), c.kind);
        EXPECT_EQ(availabilityText(backend->availability()), "unavailable");
        EXPECT_TRUE(backend->unavailableReason().contains(c.reasonPart))
            << backend->unavailableReason().toStdString();
    }
}

// Only one of the two shortcuts has recorded keys. The portal is declared first and is therefore
// destroyed last, after the registry and the back end that talk to it.
struct PortalTest : ::testing::Test {
    FakePortal portal;
    std::shared_ptr<MemoryShortcutStore> store = std::make_shared<MemoryShortcutStore>();
    std::unique_ptr<GlobalShortcutRegistry> registry;
    ActionProbe probe;

    void SetUp() override {
        ASSERT_TRUE(portal.isRegistered());
        store->save("shortcut.modeRule", QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_R));
        // A display is named next to the Wayland session type, so the check of the kind also shows
        // that Wayland leads to the portal even then.
        auto backend = createShortcutBackend(environment("wayland", ":0", portal.serviceName()));
        ASSERT_EQ(backend->kind(), "portal");
        registry = std::make_unique<GlobalShortcutRegistry>(std::move(backend), store);
        for (const char* name : {"shortcut.modeRule", "shortcut.openMenu"}) {
            const QString id = name;
            registry->onKeyUp(id, [this, id] { Q_EMIT probe.fired(id); });
        }
        // The change must still be outstanding here: it comes in while wait() runs the event loop,
        // and one emitted earlier would be missed and fail the set-up.
        QSignalSpy changed(registry.get(), &GlobalShortcutRegistry::availabilityChanged);
        ASSERT_TRUE(changed.wait(10000));
    }
};

TEST_F(PortalTest, BindsAllShortcutsAtOnceWithTheRecordedKeysAsPreferredTriggers) {
    EXPECT_EQ(registry->availability(), ShortcutAvailability::available);
    ASSERT_EQ(portal.boundShortcuts().size(), 2);
    EXPECT_EQ(portal.boundShortcuts()[0].id, "shortcut.modeRule");
    EXPECT_EQ(portal.boundShortcuts()[0].properties.value("preferred_trigger").toString(), "CTRL+ALT+r");
    EXPECT_EQ(portal.boundShortcuts()[1].id, "shortcut.openMenu");
    EXPECT_FALSE(portal.boundShortcuts()[1].properties.contains("preferred_trigger"));
}

// An action needs a press and a release of the same shortcut, both for the session the portal gave
// out. Signals that must be ignored are sent ahead of a pair that counts, so once that pair has
// fired, the size of the spy shows that the others fired nothing.
TEST_F(PortalTest, TheActionRunsOnReleaseOnlyAndOnlyForThePortalsOwnSession) {
    QSignalSpy fired(&probe, &ActionProbe::fired);
    portal.deactivate("shortcut.openMenu"); // a release without a press
    portal.activate("shortcut.modeRule");   // held: nothing yet
    portal.emitShortcutSignal("Activated", "shortcut.openMenu",
                              "/org/freedesktop/portal/desktop/session/other/x");
    portal.emitShortcutSignal("Deactivated", "shortcut.openMenu",
                              "/org/freedesktop/portal/desktop/session/other/x");
    portal.deactivate("shortcut.modeRule");
    ASSERT_TRUE(fired.wait(5000));
    ASSERT_EQ(fired.size(), 1);
    EXPECT_EQ(fired.first().first().toString(), "shortcut.modeRule");

    // Another client cannot fire shortcuts by sending the portal's signals.
    QDBusConnection impostor =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "shortcut-impostor");
    for (const char* member : {"Activated", "Deactivated"}) {
        QDBusMessage signal = QDBusMessage::createSignal(PortalShortcutBackend::kPath,
                                                         PortalShortcutBackend::kInterface, member);
        // Path, interface, session and arguments match the portal's own signals, which leaves the
        // sender as the difference.
        signal << QVariant::fromValue(QDBusObjectPath(portal.sessionPath())) << QString("shortcut.openMenu")
               << qulonglong(0) << QVariantMap();
        impostor.send(signal);
    }
    impostor.interface()->isServiceRegistered(
        "org.freedesktop.DBus"); // routed before the portal's next signal
    QDBusConnection::disconnectFromBus("shortcut-impostor");
    portal.activate("shortcut.modeRule");
    portal.deactivate("shortcut.modeRule");
    ASSERT_TRUE(fired.wait(5000));
    // The spy still holds the first action, so the new one makes two; a third would come from the
    // impostor's pair.
    ASSERT_EQ(fired.size(), 2);
    EXPECT_EQ(fired.last().first().toString(), "shortcut.modeRule");
}

// Drives the back end without a registry, so start() and setBindings() are called by hand. A
// declined bind has to show in two ways: the state ends as unavailable and bindingFailed is
// emitted once.
TEST(PortalShortcutBackend, ADeclinedBindLeavesShortcutsUnavailable) {
    FakePortal portal;
    ASSERT_TRUE(portal.isRegistered());
    portal.answerBindWith(1);
    PortalShortcutBackend backend(QDBusConnection::sessionBus(), portal.serviceName());
    QSignalSpy failed(&backend, &ShortcutBackend::bindingFailed);
    backend.start();
    backend.setBindings({{"shortcut.openMenu", {}}});
    waitForDecision(backend);
    EXPECT_EQ(backend.availability(), ShortcutAvailability::unavailable);
    EXPECT_EQ(failed.size(), 1);
}
