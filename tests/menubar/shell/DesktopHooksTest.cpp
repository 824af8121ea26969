// The desktop's side of the menu actions: an address that no program opens is logged without the
// parts that can carry the core's secret.
#include "MenuHooks.h"

#include "menubar/shell/MenuActions.h"
#include "tests/support/LogCapture.h"

#include <QUrl>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

TEST(DesktopHooks, AnAddressThatDoesNotOpenIsLoggedWithoutQueryFragmentOrUser) {
    const QUrl dashboard(QStringLiteral("http://user:pw@127.0.0.1:9090/ui/zashboard/?token=q1#/"
                                        "setup?hostname=127.0.0.1&port=9090&secret=velmarok5183"));
    const MenuActionHooks hooks = desktopMenuActionHooks(test::idleWindowHooks());
    test::LogCapture log;
    if (hooks.openUrl(dashboard))
        GTEST_SKIP() << "this desktop opened the address";
    const QStringList lines = log.matching("Open failed");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.first(), "<WARN> [UI] Open failed: http://127.0.0.1:9090/ui/zashboard/");
    for (const char* secret : {"velmarok5183", "q1", "pw"})
        EXPECT_FALSE(log.entries().join('\n').contains(secret)) << secret;
}

} // namespace
} // namespace tarnwick::shell
