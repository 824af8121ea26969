// Short fixed runs of the operation sequence's fixture, one for each fault its random runs found.
#include "tests/menubar/app/OperationSequenceFixture.h"

namespace tarnwick::app::sequence {
namespace {

class OperationCase : public OperationSequence {
protected:
    static Action act(Kind kind, Door door, int arg = 0, std::chrono::milliseconds gap = 0ms) {
        return Action{kind, door, arg, gap};
    }
    void runCase(const QList<Step>& steps) {
        checkOnlyWhereItHolds_ = false;
        if (!bus_ || !bus_->isRunning())
            GTEST_SKIP() << "no bus of the test's own";
        run(steps, QStringLiteral("fixed case"));
    }
};

// The system proxy on, a switch to a profile on another port, and a quit while the switch is
// under way: the proxy this app set is off afterwards, whatever profile is selected by then.
TEST_P(OperationCase, AQuitSoonAfterASwitchTurnsTheSystemProxyOff) {
    runCase({
        {{act(Kind::systemProxy, Door::dashboard, 1)}},
        {{act(Kind::switchProfile, Door::dashboard, 1), act(Kind::quit, Door::sigterm, 0, 800ms)}},
        {{act(Kind::switchProfile, Door::menu, 0), act(Kind::quit, Door::menu, 0, 1200ms)}},
        {{act(Kind::switchProfile, Door::dashboard, 2), act(Kind::quit, Door::sigterm, 0, 1900ms)}},
    });
}

// An Advanced change saved while the core is stopped (by the user, or killed) is in the
// configuration of the next start, whichever door starts it.
TEST_P(OperationCase, AnAdvancedChangeWhileStoppedIsInTheNextStartFromEachDoor) {
    runCase({
        {{act(Kind::stop, Door::menu)}},
        {{act(Kind::advancedChange, Door::dashboard, 0)}},
        {{act(Kind::start, Door::menu)}},
        {{act(Kind::stop, Door::menu)}},
        {{act(Kind::advancedChange, Door::dashboard, 1)}},
        {{act(Kind::start, Door::dashboard)}},
        {{act(Kind::killCore, Door::world)}},
        {{act(Kind::advancedChange, Door::dashboard, 0)}},
        {{act(Kind::start, Door::alert)}},
    });
}

// An Advanced change that comes while a switch restarts the core is in the core that runs
// afterwards.
TEST_P(OperationCase, AnAdvancedChangeDuringASwitchIsInTheCoreThatRuns) {
    runCase({
        {{act(Kind::switchProfile, Door::menu, 1), act(Kind::advancedChange, Door::dashboard, 1, 300ms)}},
        {{act(Kind::restart, Door::menu), act(Kind::advancedChange, Door::dashboard, 0, 300ms)}},
    });
}

// The network lost again while its return waits to restart the core: the core stays stopped.
TEST_P(OperationCase, TheNetworkLostAgainBeforeTheRestartKeepsTheCoreStopped) {
    runCase({
        {{act(Kind::systemProxy, Door::menu, 1)}},
        {{act(Kind::networkDown, Door::world)}},
        {{act(Kind::networkUp, Door::world), act(Kind::networkDown, Door::world, 0, 800ms)}},
        {{act(Kind::networkUp, Door::world), act(Kind::networkDown, Door::world, 0, 2300ms)}},
        {{act(Kind::networkUp, Door::world)}},
    });
}

// An Advanced change while the core runs reloads it: the menu goes on showing the node the core
// has selected.
TEST_P(OperationCase, AnAdvancedChangeWhileRunningKeepsTheMenusNode) {
    runCase({
        {{act(Kind::node, Door::menu, 2)}},
        {{act(Kind::advancedChange, Door::dashboard, 0)}},
        {{act(Kind::advancedChange, Door::dashboard, 1)}},
    });
}

// The system proxy turned on while the core is stopped, then a switch to a profile on another
// port, which starts the core: the proxy points at the port the core listens on.
TEST_P(OperationCase, ASwitchWhileStoppedPointsTheSystemProxyAtTheCoreItStarts) {
    runCase({
        {{act(Kind::stop, Door::menu)}},
        {{act(Kind::systemProxy, Door::dashboard, 1)}},
        {{act(Kind::switchProfile, Door::menu, 1)}},
    });
}

// The display's connection breaks (a logout on a bare window manager) and Qt ends the process:
// the quit at once before it leaves no core and no system proxy on, also during a switch.
TEST_P(OperationCase, TheDisplaysEndLeavesNoCoreAndNoProxy) {
    runCase({
        {{act(Kind::systemProxy, Door::dashboard, 1)}},
        {{act(Kind::quit, Door::displayEnd)}},
        {{act(Kind::switchProfile, Door::menu, 1), act(Kind::quit, Door::displayEnd, 0, 900ms)}},
    });
}

// With the core stopped for a lost network, a switch brings a core up; the dashboard's Restart,
// and the network back while it runs: one core at a time, none after the quit.
TEST_P(OperationCase, TheNetworksReturnDuringARestartLaunchesNoSecondCore) {
    runCase({
        {{act(Kind::systemProxy, Door::dashboard, 1)}},
        {{act(Kind::networkDown, Door::world)}},
        {{act(Kind::switchProfile, Door::dashboard, 1)}},
        {{act(Kind::start, Door::dashboard), act(Kind::networkUp, Door::world, 0, 700ms)}},
        {{act(Kind::networkDown, Door::world)}},
        {{act(Kind::importProfile, Door::dashboard, 2), act(Kind::restart, Door::menu, 0, 300ms)}},
        {{act(Kind::start, Door::dashboard), act(Kind::networkUp, Door::world, 0, 700ms)}},
    });
}

// A start asked for while another door's start or restart runs joins it: the dashboard's Start,
// then the menu's 1.1 s later, after a network stop and a switch; and the menu's Restart with the
// core stopped for the network, the network back 0.4 s later.
TEST_P(OperationCase, AStartDuringAnotherStartOrRestartLaunchesNoSecondCore) {
    // The core's check of its configuration takes a while: the second start comes while the
    // restart's core is stopped and its new one not yet launched.
    setEnv("FAKECORE_TEST_DELAY_MS", "1500");
    runCase({
        {{act(Kind::networkDown, Door::world)}},
        {{act(Kind::switchProfile, Door::menu, 2)}},
        {{act(Kind::start, Door::dashboard), act(Kind::start, Door::menu, 0, 1100ms)}},
        {{act(Kind::start, Door::dashboard), act(Kind::start, Door::menu, 0, 2000ms)}},
        {{act(Kind::start, Door::dashboard), act(Kind::start, Door::menu, 0, 2600ms)}},
        {{act(Kind::networkDown, Door::world)}},
        {{act(Kind::mode, Door::menu, 1), act(Kind::restart, Door::menu, 0, 200ms),
          act(Kind::networkUp, Door::world, 0, 400ms)}},
        {{act(Kind::stop, Door::menu)}},
        {{act(Kind::start, Door::menu), act(Kind::start, Door::dashboard, 0, 300ms),
          act(Kind::start, Door::alert, 0, 300ms)}},
    });
}

// The network lost while a start is under way: the start ends stopped, waiting for the network.
TEST_P(OperationCase, TheNetworkLostDuringAStartLeavesTheCoreStopped) {
    // The core's check of its configuration takes a while: the loss comes before its launch.
    setEnv("FAKECORE_TEST_DELAY_MS", "1500");
    runCase({
        {{act(Kind::systemProxy, Door::menu, 1)}},
        {{act(Kind::stop, Door::menu)}},
        {{act(Kind::start, Door::menu), act(Kind::networkDown, Door::world, 0, 300ms)}},
        {{act(Kind::networkUp, Door::world)}},
        {{act(Kind::stop, Door::menu), act(Kind::start, Door::dashboard, 0, 100ms),
          act(Kind::networkDown, Door::world, 0, 300ms)}},
        {{act(Kind::networkUp, Door::world)}},
        {{act(Kind::start, Door::dashboard), act(Kind::networkDown, Door::world, 0, 300ms)}},
        {{act(Kind::networkUp, Door::world)}},
        {{act(Kind::restart, Door::menu), act(Kind::networkDown, Door::world, 0, 800ms)}},
        {{act(Kind::networkUp, Door::world)}},
    });
}

// The network lost while a switch still checks its profile: the switch's restart, asked for
// before the loss, leaves the core stopped and waiting; the network's return starts the profile.
TEST_P(OperationCase, TheNetworkLostDuringASwitchsCheckLeavesTheCoreStopped) {
    // The core's check of the profile takes a while: the loss comes before the switch's restart.
    setEnv("FAKECORE_TEST_DELAY_MS", "1500");
    runCase({
        {{act(Kind::systemProxy, Door::menu, 1)}},
        {{act(Kind::switchProfile, Door::menu, 1), act(Kind::networkDown, Door::world, 0, 300ms)}},
        {{act(Kind::networkUp, Door::world)}},
        {{act(Kind::switchProfile, Door::dashboard, 2), act(Kind::networkDown, Door::world, 0, 300ms)}},
        {{act(Kind::switchProfile, Door::menu, 0)}},
    });
}

// The Advanced page's proxy password and skip-auth prefixes reach the core, while it runs and
// when it starts after a change made while stopped.
TEST_P(OperationCase, TheProxyPasswordAndSkipAuthPrefixesReachTheCore) {
    runCase({
        {{act(Kind::advancedChange, Door::dashboard, 2)}},
        {{act(Kind::advancedChange, Door::dashboard, 3)}},
        {{act(Kind::stop, Door::menu)}},
        {{act(Kind::advancedChange, Door::dashboard, 2)}},
        {{act(Kind::advancedChange, Door::dashboard, 3)}},
        {{act(Kind::start, Door::menu)}},
        {{act(Kind::switchProfile, Door::dashboard, 1),
          act(Kind::advancedChange, Door::dashboard, 2, 400ms)}},
    });
}

INSTANTIATE_TEST_SUITE_P(Tidy, OperationCase, ::testing::Values(false));

} // namespace
} // namespace tarnwick::app::sequence
