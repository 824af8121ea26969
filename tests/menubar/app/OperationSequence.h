#pragma once
// A seeded random sequence of what a user and the machine do to the tray app: operations through
// the menu and the dashboard, quits by every way, the core killed, the network lost and back.
// Steps are bursts of one to three actions with a random gap before each, so that one runs into
// the half-finished state of another; the same seed always gives the same sequence.

#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>

namespace tarnwick::app::sequence {

enum class Kind {
    switchProfile, // arg: index of the profile
    importProfile, // arg: index of the profile whose port the imported file takes
    reload,
    quit,
    stop,
    start,
    restart,
    advancedChange, // arg: 0 IPv6, 1 LAN access, toggled; 2 the proxy's user and password; 3 a
                    // skip-auth prefix, toggled
    updateSubscription,
    systemProxy, // arg: 1 on, 0 off (the menu's toggle flips whatever is shown)
    mode,        // arg: 0 rule, 1 global, 2 direct
    node,        // arg: index of the node in the group
    killCore,
    networkDown,
    networkUp,
};

// Where the action comes from.
enum class Door {
    menu,
    dashboard,  // the dashboard's notification on the session bus, as it sends it
    alert,      // the button of the box that is open ("The Core Stopped"), else the menu's
    sigterm,    // quits only
    sigint,     // quits only
    sessionEnd, // quits only: the desktop session ends
    displayEnd, // quits only: the display's connection broke; the process ends after the quit at once
    world,      // the machine: the core killed, the network
};

struct Action {
    Kind kind = Kind::reload;
    Door door = Door::menu;
    int arg = 0;
    std::chrono::milliseconds gapBefore{0};
};

struct Step {
    QList<Action> actions;
};

// The run's parameters: from the environment where set (TARNWICK_SEQUENCE_SEED, _STEPS,
// _MAX_GAP_MS), else the given defaults.
struct Parameters {
    std::uint64_t seed = 1;
    int steps = 20;
    std::chrono::milliseconds maxGap{3000};

    static Parameters fromEnvironment(Parameters defaults);
};

// `profiles` and `nodes`: how many there are to pick from. A quit, when drawn, ends its step.
QList<Step> makeSequence(const Parameters& parameters, int profiles, int nodes);

QString describe(const Action& action);
// One line per step, "step 3: +420ms switch 1 (dashboard), +0ms kill core", for a failure's
// report: the seed gives the same steps again.
QString describe(const QList<Step>& steps);

} // namespace tarnwick::app::sequence
