// The tray app's own services, as the program builds them: the controller posts its notices,
// watches the machine and keeps its figures through each of them, never through a stand-in that
// does nothing.
#include "menubar/app/AppServices.h"
#include "menubar/controller/ControllerEnvironment.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

TEST(AppServices, TheProgramsControllerServicesLeaveNoneToADoNothingStandIn) {
    test::TempDir tmp;
    tmp.redirectAppFolders();
    // Where the program's launch has made the data folder, for the statistics.
    ASSERT_TRUE(QDir().mkpath(tmp.filePath("data")));
    test::LogCapture log;
    AppServices services(AppServicesOptions::desktopApp());
    controller::NullControllerShell shell;
    EXPECT_EQ(controller::servicesLeftOut(services.controllerServices(&shell)), QStringList());
    // The statistics open their database meanwhile; they go once it is open.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !log.matching("Traffic database opened").isEmpty(); }, 10000));
    // What tests build leaves some out, and the check says which.
    AppServices bare;
    EXPECT_TRUE(controller::servicesLeftOut(bare.controllerServices(&shell)).contains("proxyBackend"));
}

} // namespace
} // namespace tarnwick::app
