/*
 * Feeds hand-made key events to the tracker, grouped into the batches that single reads would
 * return, and compares the shortcut ids it reports. Auto-repeat shows up as a release and a press
 * with the same time stamp, so a release cannot be believed until what follows it is known. feed()
 * therefore keeps back a last release, and flush() settles it when the wait is over; held keys and
 * that release live in the tracker between calls.
 */
#include "platform/shortcuts/X11KeyEvents.h"

#include <gtest/gtest.h>

using namespace tarnwick::platform;

namespace {

constexpr std::uint8_t kP = 33;
constexpr std::uint8_t kQ = 24;
constexpr std::uint16_t kCtrlAlt = 0x0004 | 0x0008;
// The grab does not contain this bit, yet a press that carries it must still match.
constexpr std::uint16_t kNumLock = 0x0010;

X11KeyEvent press(std::uint8_t key, std::uint16_t state, std::uint32_t time) {
    return {true, key, state, time};
}
X11KeyEvent release(std::uint8_t key, std::uint16_t state, std::uint32_t time) {
    return {false, key, state, time};
}

} // namespace

TEST(X11ReleaseTracker, EachPressAndReleaseFiresOnceOnRelease) {
    const QList<X11Grab> grabs{{"shortcut.modeRule", kP, kCtrlAlt}};
    const struct {
        const char* name;
        // One inner list per feed() call. Where a batch ends matters: release 50 and press 50 may
        // come in one read or in two, and both are a repeat, while release 200 has no press at 200
        // and fires.
        std::vector<std::vector<X11KeyEvent>> batches;
        QStringList expected;
    } cases[] = {
        {"press alone fires nothing", {{press(kP, kCtrlAlt, 1)}}, {}},
        {"press then release", {{press(kP, kCtrlAlt, 1)}, {release(kP, kCtrlAlt, 9)}}, {"shortcut.modeRule"}},
        {"held with auto-repeat fires once, at the real release",
         {{press(kP, kCtrlAlt, 1)},
          {release(kP, kCtrlAlt, 50), press(kP, kCtrlAlt, 50)},
          {release(kP, kCtrlAlt, 80), press(kP, kCtrlAlt, 80), release(kP, kCtrlAlt, 110),
           press(kP, kCtrlAlt, 110)},
          {release(kP, kCtrlAlt, 200)}},
         {"shortcut.modeRule"}},
        {"auto-repeat's release and press read apart fire once, at the real release",
         {{press(kP, kCtrlAlt, 1)},
          {release(kP, kCtrlAlt, 50)},
          {press(kP, kCtrlAlt, 50)},
          {release(kP, kCtrlAlt, 80)},
          {press(kP, kCtrlAlt, 80), release(kP, kCtrlAlt, 110)},
          {press(kP, kCtrlAlt, 110)},
          {release(kP, kCtrlAlt, 200)}},
         {"shortcut.modeRule"}},
        {"modifiers let go before the key still fire",
         {{press(kP, kCtrlAlt, 1)}, {release(kP, 0, 9)}},
         {"shortcut.modeRule"}},
        {"num lock does not matter",
         {{press(kP, kCtrlAlt | kNumLock, 1), release(kP, kCtrlAlt | kNumLock, 2)}},
         {"shortcut.modeRule"}},
        {"other modifiers are another combination", {{press(kP, 0x0004, 1), release(kP, 0x0004, 2)}}, {}},
        {"another key is not the shortcut", {{press(kQ, kCtrlAlt, 1), release(kQ, kCtrlAlt, 2)}}, {}},
        {"a release without a press fires nothing", {{release(kP, kCtrlAlt, 2)}}, {}},
        {"two presses are two actions",
         {{press(kP, kCtrlAlt, 1), release(kP, kCtrlAlt, 2)},
          {press(kP, kCtrlAlt, 30), release(kP, kCtrlAlt, 40)}},
         {"shortcut.modeRule", "shortcut.modeRule"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tracker for each row, since a key left held by one row would change the next.
        X11ReleaseTracker tracker;
        QStringList fired;
        for (const auto& batch : c.batches)
            fired += tracker.feed(batch, grabs);
        // The backend's short wait for a repeat's press ends.
        fired += tracker.flush();
        EXPECT_EQ(fired, c.expected);
        EXPECT_FALSE(tracker.hasPendingRelease());
    }
}

// The last release of a read waits for the next read or the end of the wait; a later press of
// another time stamp shows it was real.
TEST(X11ReleaseTracker, ALastReleaseWaitsForTheNextReadOrTheWaitsEnd) {
    const QList<X11Grab> grabs{{"shortcut.modeRule", kP, kCtrlAlt}};
    X11ReleaseTracker tracker;
    EXPECT_TRUE(tracker.feed({press(kP, kCtrlAlt, 1), release(kP, kCtrlAlt, 9)}, grabs).isEmpty());
    EXPECT_TRUE(tracker.hasPendingRelease());
    // The press at 30 does not share the time of the release at 9, so it reports that earlier
    // action and also starts a new hold, which the release at 40 ends.
    EXPECT_EQ(tracker.feed({press(kP, kCtrlAlt, 30)}, grabs), QStringList{"shortcut.modeRule"});
    EXPECT_TRUE(tracker.feed({release(kP, kCtrlAlt, 40)}, grabs).isEmpty());
    EXPECT_EQ(tracker.flush(), QStringList{"shortcut.modeRule"});
    // The release was settled by the flush before, so it is not reported twice.
    EXPECT_TRUE(tracker.flush().isEmpty());
    // A release of a key that is not held is not kept back.
    EXPECT_TRUE(tracker.feed({release(kQ, kCtrlAlt, 50)}, grabs).isEmpty());
    EXPECT_FALSE(tracker.hasPendingRelease());
}
