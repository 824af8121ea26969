/*
 * Turns a seed into a repeatable list of steps, and steps into text for logs and failure reports.
 * makeSequence seeds two number streams, draws a size for each step and has drawAction fill in
 * kind, door and argument; it adds the gaps itself. The draws share the state of their stream, so
 * adding, dropping or reordering one changes what a seed gives from there on. The describe
 * functions only read the result, and draw nothing.
 */
#include "tests/menubar/app/OperationSequence.h"

#include <QStringList>
#include <QtGlobal>

#include <random>

namespace tarnwick::app::sequence {

namespace {

// The engine's output is fixed by the standard; the library's distributions are not, so the
// draws are made here to give the same sequence on every machine.
class Draw {
public:
    explicit Draw(std::uint64_t seed)
        : engine_(seed) {}
    // Takes one number from the engine whatever n is, and gives 0 to n - 1 by remainder. n must be
    // at least 1: zero would divide by zero.
    int below(int n) { return static_cast<int>(engine_() % static_cast<std::uint64_t>(n)); }

private:
    std::mt19937_64 engine_;
};

// A weight counts against the sum of the table, not out of a hundred: the weights add up to 44, so
// a profile switch comes up about 6 times in 44.
struct Weighted {
    Kind kind;
    int weight;
};

// Quits are rarer: each one is followed by a new launch.
constexpr Weighted kKinds[] = {
    {Kind::switchProfile, 6}, {Kind::importProfile, 2},  {Kind::reload, 2},
    {Kind::quit, 2},          {Kind::stop, 3},           {Kind::start, 4},
    {Kind::restart, 3},       {Kind::advancedChange, 3}, {Kind::updateSubscription, 3},
    {Kind::systemProxy, 5},   {Kind::mode, 3},           {Kind::node, 2},
    {Kind::killCore, 2},      {Kind::networkDown, 2},    {Kind::networkUp, 2},
};

// Picks a point below the summed weights and walks the table, taking off each weight passed. A
// pick of 7 is not below 6, becomes 1, and 1 is below 2: importProfile. The table's order
// therefore matters as much as its weights for what a seed draws.
Kind drawKind(Draw& draw) {
    int total = 0;
    for (const Weighted& w : kKinds)
        total += w.weight;
    int pick = draw.below(total);
    for (const Weighted& w : kKinds) {
        if (pick < w.weight)
            return w.kind;
        pick -= w.weight;
    }
    // Not reached, since the pick is below the total; it only gives the function a value on its
    // last path.
    return Kind::reload;
}

// `more` draws what later versions added (the Advanced password and skip-auth changes) from a
// stream of its own, so that a seed still draws the steps it drew before.
Action drawAction(Draw& draw, Draw& more, int profiles, int nodes) {
    Action action;
    action.kind = drawKind(draw);
    // Drawn even for kinds whose door is set below, so the number of draws up to here is the same
    // for each action.
    const bool viaDashboard = draw.below(2) == 1;
    action.door = viaDashboard ? Door::dashboard : Door::menu;
    switch (action.kind) {
    case Kind::switchProfile:
        action.arg = draw.below(profiles);
        break;
    case Kind::importProfile:
        action.arg = draw.below(profiles);
        action.door = Door::dashboard;
        break;
    case Kind::reload:
    case Kind::stop:
    case Kind::restart:
        action.door = Door::menu;
        break;
    case Kind::quit: {
        constexpr Door doors[] = {Door::menu, Door::sigterm, Door::sigint, Door::sessionEnd,
                                  Door::displayEnd};
        // The bound must match the length of the array above, here and for the start doors below.
        action.door = doors[draw.below(5)];
        break;
    }
    case Kind::start: {
        constexpr Door doors[] = {Door::menu, Door::dashboard, Door::alert};
        action.door = doors[draw.below(3)];
        break;
    }
    case Kind::advancedChange:
        // The main stream gives 0 or 1 and the second adds 0 or 2: draws of 1 and 1 make 3, the
        // skip-auth prefix.
        action.arg = draw.below(2) + 2 * more.below(2);
        action.door = Door::dashboard;
        break;
    case Kind::updateSubscription:
        action.door = Door::dashboard;
        break;
    case Kind::systemProxy:
        action.arg = draw.below(2);
        break;
    case Kind::mode:
        action.arg = draw.below(3);
        break;
    case Kind::node:
        action.arg = draw.below(nodes);
        action.door = Door::menu;
        break;
    case Kind::killCore:
    case Kind::networkDown:
    case Kind::networkUp:
        action.door = Door::world;
        break;
    }
    return action;
}

QString doorName(Door door) {
    switch (door) {
    case Door::menu:
        return QStringLiteral("menu");
    case Door::dashboard:
        return QStringLiteral("dashboard");
    case Door::alert:
        return QStringLiteral("alert");
    case Door::sigterm:
        return QStringLiteral("SIGTERM");
    case Door::sigint:
        return QStringLiteral("SIGINT");
    case Door::sessionEnd:
        return QStringLiteral("session end");
    case Door::displayEnd:
        return QStringLiteral("display end");
    case Door::world:
        return QStringLiteral("world");
    }
    return {};
}

// An unset variable reads as empty text, which is no number, so the fallback holds; so does text
// such as "12ms". A plain 0 is a number and is taken.
std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
    bool ok = false;
    const qulonglong value = qEnvironmentVariable(name).toULongLong(&ok);
    return ok ? value : fallback;
}

} // namespace

Parameters Parameters::fromEnvironment(Parameters defaults) {
    Parameters p = defaults;
    p.seed = environmentNumber("TARNWICK_SEQUENCE_SEED", defaults.seed);
    p.steps = static_cast<int>(environmentNumber("TARNWICK_SEQUENCE_STEPS", defaults.steps));
    p.maxGap =
        std::chrono::milliseconds(environmentNumber("TARNWICK_SEQUENCE_MAX_GAP_MS", defaults.maxGap.count()));
    return p;
}

// The step count only bounds the loop, so a shorter run with the same seed is the beginning of a
// longer one. Both counts must be at least 1, as they are bounds for draws.
QList<Step> makeSequence(const Parameters& parameters, int profiles, int nodes) {
    Draw draw(parameters.seed);
    // The XOR gives this stream another seed; with the same one it would repeat the main stream's
    // numbers.
    Draw more(parameters.seed ^ 0x9e3779b97f4a7c15ULL);
    QList<Step> steps;
    for (int i = 0; i < parameters.steps; ++i) {
        Step step;
        const int size = 1 + draw.below(3);
        for (int j = 0; j < size; ++j) {
            Action action = drawAction(draw, more, profiles, nodes);
            // The first action keeps a gap of zero, as the fixture lets the app settle between
            // steps. The + 1 makes the longest gap possible too: 3000 gives 0 to 3000, and 0 still
            // draws once.
            if (j > 0)
                action.gapBefore = std::chrono::milliseconds(draw.below(int(parameters.maxGap.count()) + 1));
            step.actions.append(action);
            // The fixture checks the quit and launches the app anew after the whole step, so
            // nothing may follow a quit within it.
            if (action.kind == Kind::quit)
                break;
        }
        steps.append(step);
    }
    return steps;
}

QString describe(const Action& action) {
    QString what;
    switch (action.kind) {
    case Kind::switchProfile:
        what = QStringLiteral("switch to profile %1").arg(action.arg);
        break;
    case Kind::importProfile:
        what = QStringLiteral("import a profile on the port of %1").arg(action.arg);
        break;
    case Kind::reload:
        what = QStringLiteral("reload");
        break;
    case Kind::quit:
        what = QStringLiteral("quit");
        break;
    case Kind::stop:
        what = QStringLiteral("stop core");
        break;
    case Kind::start:
        what = QStringLiteral("start core");
        break;
    case Kind::restart:
        what = QStringLiteral("restart core");
        break;
    case Kind::advancedChange:
        switch (action.arg) {
        case 0:
            what = QStringLiteral("toggle IPv6");
            break;
        case 1:
            what = QStringLiteral("toggle LAN access");
            break;
        case 2:
            what = QStringLiteral("change the proxy password");
            break;
        default:
            what = QStringLiteral("toggle a skip-auth prefix");
            break;
        }
        break;
    case Kind::updateSubscription:
        what = QStringLiteral("update subscription");
        break;
    case Kind::systemProxy:
        what = action.arg ? QStringLiteral("system proxy on") : QStringLiteral("system proxy off");
        break;
    case Kind::mode:
        what = QStringLiteral("mode %1").arg(action.arg);
        break;
    case Kind::node:
        what = QStringLiteral("node %1").arg(action.arg);
        break;
    case Kind::killCore:
        what = QStringLiteral("kill core");
        break;
    case Kind::networkDown:
        what = QStringLiteral("network down");
        break;
    case Kind::networkUp:
        what = QStringLiteral("network up");
        break;
    }
    // The two texts go in with one call, so that a percent sign in the first is not taken for a
    // placeholder. A result reads "+420ms switch to profile 1 (dashboard)".
    return QStringLiteral("+%1ms %2 (%3)").arg(action.gapBefore.count()).arg(what, doorName(action.door));
}

// Steps count from 0, as in the fixture's log and failure message, so the numbers can be matched.
QString describe(const QList<Step>& steps) {
    QStringList lines;
    for (int i = 0; i < steps.size(); ++i) {
        QStringList actions;
        for (const Action& action : steps[i].actions)
            actions.append(describe(action));
        lines.append(QStringLiteral("step %1: ").arg(i) + actions.join(QStringLiteral(", ")));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarnwick::app::sequence
