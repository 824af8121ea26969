// Work held back until a window's first frame: after it, at the limit without one, never after
// the window has gone.
#include "dashboard/shell/window/AfterFirstFrame.h"

#include <QCoreApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace std::chrono_literals;

namespace {

// Counts the paint events it has handled.
class CountingWidget final : public QWidget {
public:
    int painted = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++painted; }
};

} // namespace

TEST(AfterFirstFrame, RunsOnceAfterTheFirstPaint) {
    CountingWidget window;
    window.resize(300, 200);
    int runs = 0;
    int paintedBefore = -1;
    runAfterFirstFrame(window, [&] {
        ++runs;
        paintedBefore = window.painted;
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 0) << "nothing before the window shows";
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs > 0; }, 10000));
    EXPECT_GE(paintedBefore, 1);
    window.update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.painted > paintedBefore; }, 10000));
    EXPECT_EQ(runs, 1);
}

TEST(AfterFirstFrame, AWindowThatNeverPaintsGetsItsWorkAtTheLimit) {
    CountingWidget window;
    bool ran = false;
    runAfterFirstFrame(
        window, [&] { ran = true; }, 20ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
    EXPECT_EQ(window.painted, 0);
}

TEST(AfterFirstFrame, NothingRunsOnceTheWindowHasGone) {
    auto window = std::make_unique<CountingWidget>();
    bool ran = false;
    // Due at once: only the window's going keeps it from running on the next pass of the loop.
    runAfterFirstFrame(
        *window, [&] { ran = true; }, 0ms);
    window.reset();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}
