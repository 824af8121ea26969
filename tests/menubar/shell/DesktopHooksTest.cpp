// The desktop's side of the menu actions: an address that no program opens is logged without the
// parts that can carry the core's secret.
#include "MenuHooks.h"

#include "menubar/shell/MenuActions.h"
#include "tests/support/LogCapture.h"

#include "common/i18n/Localization.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QUrl>
#include <gtest/gtest.h>

#include <optional>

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

// The import dialog says what it is for and starts in the home folder, not wherever the app was
// started from.
TEST(DesktopHooks, TheImportDialogIsNamedAfterTheImportAndStartsAtHome) {
    const MenuActionHooks hooks = desktopMenuActionHooks(test::idleWindowHooks());
    bool answered = false;
    std::optional<QString> chosen = QStringLiteral("unset");
    hooks.chooseProfileFile([&](std::optional<QString> path) {
        answered = true;
        chosen = std::move(path);
    });
    QFileDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("importProfileDialog"))
            dialog = qobject_cast<QFileDialog*>(widget);
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), i18n::localized("config.import.dialog_title"));
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
    dialog->reject();
    EXPECT_TRUE(answered);
    EXPECT_EQ(chosen, std::nullopt);
}

} // namespace
} // namespace tarnwick::shell
