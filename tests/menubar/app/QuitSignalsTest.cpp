// A termination signal reaches the app's quit path as a Qt signal on the main thread.
#include "menubar/app/QuitSignals.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <csignal>

namespace tarnwick::app {
namespace {

class QuitSignalsTest : public ::testing::TestWithParam<int> {};

TEST_P(QuitSignalsTest, TheSignalBecomesAQuitRequest) {
    QuitSignals signalsToQuit;
    // A failure has to stop the test here: the default action of all three signals would end the
    // whole test program at raise().
    ASSERT_TRUE(signalsToQuit.isActive());
    QSignalSpy spy(&signalsToQuit, &QuitSignals::quitRequested);
    ASSERT_EQ(::raise(GetParam()), 0);
    // wait() sees only emissions made after it starts, so the request has to come through the
    // event loop, not from inside raise().
    ASSERT_TRUE(spy.wait(5000));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.first().first().toInt(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalsTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& test) {
                             // SIGHUP falls to the default; a fourth signal needs a case of its
                             // own, or two tests would share a name.
                             switch (test.param) {
                             case SIGTERM:
                                 return std::string("SIGTERM");
                             case SIGINT:
                                 return std::string("SIGINT");
                             default:
                                 return std::string("SIGHUP");
                             }
                         });

} // namespace
} // namespace tarnwick::app
