#pragma once
// Settings for the managed keys and the generator, set directly by a test.

#include "menubar/profiles/ManagedSettingsSource.h"

namespace tarnwick::test {

struct FakeSettingsSource : profiles::ManagedSettingsSource {
    AdvanceSettings advance;
    int advanceReads = 0;

    AdvanceSettings advanceSettings() override {
        ++advanceReads;
        return advance;
    }
};

} // namespace tarnwick::test
