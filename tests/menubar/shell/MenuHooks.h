#pragma once
// Menu hooks for tests that do not open windows: each window and dialog hook does nothing.

#include "menubar/shell/MenuActions.h"

namespace tarnwick::test {

inline shell::MenuWindowHooks idleWindowHooks() {
    return {.openControlCenter = [] {},
            .openNativeDashboard = [] {},
            .checkUpdate = [] {},
            .addSubscription = [] {},
            .addRuleForCurrentWebsite = [] {},
            .quit = [] {}};
}

inline shell::MenuActionHooks idleMenuHooks() {
    return {.windows = idleWindowHooks()};
}

} // namespace tarnwick::test
