// The tray app's dialogs as the menu opens them: the add-rule dialog from the clipboard's address
// writes into the selected profile, the add-subscription dialog opens, and a missing core brings
// up the core setup alert.
#include "common/i18n/Localization.h"
#include "common/settings/PreferencesFormat.h"
#include "menubar/app/AppDelegate.h"
#include "menubar/controller/ClashController.h"
#include "menubar/core/HelperManager.h"
#include "menubar/core/SudoCommandRunner.h"
#include "menubar/dialogs/AddRuleAlert.h"
#include "menubar/dialogs/KernelSetupAlert.h"
#include "menubar/dialogs/SubscriptionAlerts.h"
#include "platform/admin/AdminRunner.h"
#include "tests/menubar/app/TrayAppFixture.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::app {
namespace {

using test::TempDir;

template <typename T> T* topLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    }
    return nullptr;
}

// The visible alert with this title: the helper guide, 1 s after the launch on the real clock,
// may be up first on a slow run.
QMessageBox* alertTitled(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == title)
            return box;
    }
    return nullptr;
}

// The missing core's box is a dialog of its own (its path is selectable, with a Copy button).
dialogs::KernelSetupAlert* coreSetupAlert() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<dialogs::KernelSetupAlert*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

bool showsText(const QWidget& widget, const QString& part) {
    for (const QLabel* label : widget.findChildren<QLabel*>()) {
        if (label->text().contains(part))
            return true;
    }
    return false;
}

class DialogWiring : public TrayAppFixture {
protected:
    DialogWiring()
        : TrayAppFixture("mixed-port: 0\nrules:\n  - MATCH,DIRECT\n") {}

    ~DialogWiring() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget))
                widget->deleteLater();
        }
    }

    void launch(QSettings* defaults = nullptr) {
        AppDelegate::Options options = baseOptions();
        options.preferences = defaults;
        options.finishTermination = [] {};
        options.exitProcess = [](int) {};
        delegate = std::make_unique<AppDelegate>(std::move(options));
        QSignalSpy started(delegate.get(), &AppDelegate::coreStartFinished);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(started.count() == 1 || started.wait(30000));
    }

    void perform(shell::MenuAction action) { delegate->trayShell()->builder().actions().perform(action); }
};

TEST_F(DialogWiring, MissingCoreShowsTheSetupAlert) {
    launch();
    dialogs::KernelSetupAlert* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            alert = coreSetupAlert();
            return alert != nullptr;
        },
        10000));
    EXPECT_EQ(alert->windowTitle(), i18n::localized("kernel.setup.title"));
    EXPECT_TRUE(showsText(*alert, "linux-"));
    alert->reject();
}

TEST_F(DialogWiring, MenuOpensTheAddRuleAndAddSubscriptionDialogs) {
    launch();
    if (QMessageBox* setup = topLevel<QMessageBox>())
        setup->reject();

    QGuiApplication::clipboard()->setText("https://www.example.co.uk/p");
    perform(shell::MenuAction::addRuleForCurrentWebsite);
    auto* rule = topLevel<dialogs::AddRuleAlert>();
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->previewText(), "DOMAIN-SUFFIX,example.co.uk,DIRECT");
    rule->accept();
    EXPECT_TRUE(TempDir::readFile(tmp.filePath("data/profiles/default.yaml"))
                    .contains("rules:\n  - DOMAIN-SUFFIX,example.co.uk,DIRECT\n  - MATCH,DIRECT"));

    perform(shell::MenuAction::addSubscription);
    auto* subscription = topLevel<dialogs::AddSubscriptionAlert>();
    ASSERT_NE(subscription, nullptr);
    subscription->reject();
}

// Alerts still open when the app goes (the helper guide's welcome and one of the controller's)
// go with it: their waits end, where they stayed suspended for good, and neither owner carries
// on into what has gone (the guide would record itself shown and offer the installation).
TEST_F(DialogWiring, AlertsOpenWhenTheAppGoesEndTheirWaitsAndNothingCarriesOn) {
    QSettings defaults(tmp.filePath("defaults.ini"), QSettings::IniFormat);
    launch(&defaults);
    const QString welcome = i18n::localized("helper.welcome.title");
    // There is no core here: its set-up box comes, and no guide (no core has run to need it).
    ASSERT_TRUE(QTest::qWaitFor([&] { return coreSetupAlert() != nullptr; }, 10000));
    EXPECT_EQ(alertTitled(welcome), nullptr) << "two boxes at once";
    auto notice = [](controller::ClashController* controller, bool* ended) -> QCoro::Task<void> {
        co_await controller->coreSupervisor().showNoticeAlert("Core crashed", "out of memory");
        *ended = true;
    };
    bool noticeEnded = false;
    auto noticeTask = notice(&delegate->controller(), &noticeEnded);
    QCoreApplication::processEvents();
    EXPECT_FALSE(noticeEnded);

    delegate.reset();
    EXPECT_TRUE(noticeEnded);
    EXPECT_TRUE(noticeTask.isReady());
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            EXPECT_NE(box->text(), welcome) << "the guide's alert outlived the app";
        }
    }
    EXPECT_FALSE(defaults.contains("hasShownHelperGuide"));
}

} // namespace
} // namespace tarnwick::app
