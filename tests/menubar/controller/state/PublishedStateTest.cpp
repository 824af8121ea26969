// The published state's field watches: a view hears a change of what it shows, not of its
// neighbours in the same group, and nothing once it has gone.
#include "menubar/controller/state/PublishedState.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tarnwick;
using namespace tarnwick::controller;

namespace {

// One state with a writer for each group that the tests change. The member order matters: the
// writers are initialised by calling claim on state, so state must be declared before them.
struct Writers {
    PublishedState state;
    StateWriter<CoreRunState> core{state.claim<CoreRunState>()};
    StateWriter<LiveFigures> live{state.claim<LiveFigures>()};
    StateWriter<ProfileState> profile{state.claim<ProfileState>()};
};

struct WatchCase {
    const char* name;
    std::function<void(Writers&)> change;
    // Both watches add to one counter, so this is their total.
    int heard; // by a watch of the connection status and the memory figures
};

TEST(PublishedStateWatch, HearsOnlyTheFieldsItFollows) {
    const WatchCase cases[] = {
        {"a field nobody follows", [](Writers& w) { w.core.set(&CoreRunState::kernelEnabled, true); }, 0},
        {"the followed status",
         [](Writers& w) { w.core.set(&CoreRunState::connectionStatus, api::ConnectionStatus::connected()); },
         1},
        {"the same status again",
         [](Writers& w) {
             // The first write changes the status and is announced. The second stores an equal
             // value, so the count stays at 1 and not 2.
             w.core.set(&CoreRunState::connectionStatus, api::ConnectionStatus::connected());
             w.core.set(&CoreRunState::connectionStatus, api::ConnectionStatus::connected());
         },
         1},
        {"a second followed field of another group",
         [](Writers& w) {
             w.live.set(&LiveFigures::memory, MemoryInfo{7, 0});
         },
         1},
        {"a neighbour in the followed group",
         [](Writers& w) { w.live.set(&LiveFigures::connectionCount, 3); }, 0},
        {"a traffic sample", [](Writers& w) { w.live.appendTrafficSample(1, 2); }, 0},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh state, because a change is judged against the value held
        // before it and a row must not inherit the last one's.
        Writers w;
        QObject view;
        int heard = 0;
        // Two watches in different groups share the counter. Registering them must not call them,
        // or the rows that expect 0 would fail.
        w.state.onChange(
            &view, [&heard] { ++heard; }, &CoreRunState::connectionStatus);
        w.state.onChange(
            &view, [&heard] { ++heard; }, &LiveFigures::memory);
        c.change(w);
        EXPECT_EQ(heard, c.heard);
    }
}

// A watch can follow a value worked out from several fields. Here missingProfile depends on both
// missingAtLaunch and the selected name, so a write to either field counts only if it alters the
// result.
TEST(PublishedStateWatch, FollowsAMemberFunctionByItsResult) {
    Writers w;
    QObject view;
    int heard = 0;
    w.state.onChange(
        &view, [&heard] { ++heard; }, &ProfileState::missingProfile);

    w.profile.set(&ProfileState::missingAtLaunch, QString("gone.yaml"));
    EXPECT_EQ(heard, 0) << "not the selection: nothing is missing yet";

    // The selection now equals the name missing at launch, so the result changes and the count
    // goes from 0 to 1.
    profiles::ClashConfiguration configuration;
    configuration.selectedConfigName = QString("gone.yaml");
    w.profile.set(&ProfileState::configuration, configuration);
    EXPECT_EQ(heard, 1);

    // Selecting another profile changes the result again, with missingAtLaunch untouched, so the
    // count reaches 2.
    configuration.selectedConfigName = QString("home.yaml");
    w.profile.set(&ProfileState::configuration, configuration);
    EXPECT_EQ(heard, 2);
}

// A receiver that writes the same group while a change is announced: each watch hears each new
// value once, whichever receiver runs first.
TEST(PublishedStateWatch, AWriteDuringAnAnnouncementIsHeardOnce) {
    Writers w;
    QObject view;
    QList<qint64> counts;
    w.state.onChange(
        &view,
        [&w] {
            // This nested write runs while uploadTotal is still being announced. It changes a
            // field that this watch does not follow, so the callback does not start itself again.
            if (w.live->uploadTotal == 1)
                w.live.set(&LiveFigures::connectionCount, 5);
        },
        &LiveFigures::uploadTotal);
    w.state.onChange(
        &view, [&] { counts.append(w.live->connectionCount); }, &LiveFigures::connectionCount);

    w.live.set(&LiveFigures::uploadTotal, 1);
    // Comparing the whole list checks both value and number of calls: a repeat would give 5, 5,
    // and a call before the nested write would add the old count.
    EXPECT_EQ(counts, QList<qint64>{5});
}

// One watch follows two fields here. The context is held by a unique_ptr so that it can be
// destroyed while the state lives on.
TEST(PublishedStateWatch, EndsWithItsContext) {
    Writers w;
    int heard = 0;
    auto view = std::make_unique<QObject>();
    w.state.onChange(
        view.get(), [&heard] { ++heard; }, &LiveFigures::traffic, &LiveFigures::uploadTotal);
    w.live.set(&LiveFigures::uploadTotal, 10);
    view.reset();
    // 20 differs from 10, so a watch that outlived its context would bring the count to 2.
    w.live.set(&LiveFigures::uploadTotal, 20);
    EXPECT_EQ(heard, 1);
}

} // namespace
