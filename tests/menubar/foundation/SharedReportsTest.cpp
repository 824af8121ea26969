// The shared stores below the app (advance settings, identity) report their failures through
// log::report; once the app routes that to its log, the lines land in the log file.
#include "common/identity/IdentityKey.h"
#include "common/identity/IdentitySettingsStore.h"
#include "common/log/ReportSink.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/foundation/Logger.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(SharedReports, FailuresOfTheSharedStoresReachTheAppLog) {
    test::TempDir tmp;
    test::LogCapture log;
    routeSharedReportsToLog();

    test::TempDir::writeFile(tmp.filePath("advance-settings.json"), "{ not json");
    AdvanceSettingsStore advance(tmp.path(), AdvanceSettingsStore::reportingPrinter());
    advance.load();
    EXPECT_EQ(log.matching("<WARN> [Settings] [AdvanceSettingsStore] Load failed: ").size(), 1);

    test::TempDir::writeFile(tmp.filePath("identity-settings.json"), "garbage");
    IdentitySettingsStore identity({tmp.path(), {}, identity::defaultKeyTable(), true},
                                   IdentitySettingsStore::reportingPrinter());
    identity.load();
    EXPECT_EQ(log.matching("<WARN> [Identity] [IdentitySettingsStore] Load failed: ").size(), 1);

    log::installReportSink({});
}

} // namespace
} // namespace tarnwick
