/*
 * Exercises the dialog that turns an address into a routing rule, over a fake host with its own
 * data folder. Two profiles with the same content stand ready, one local and one from a
 * subscription, and the selected one decides whether a rule may be written into the file or is
 * kept among the temporary rules. Tests set the widgets, call the handlers and `accept` directly,
 * then compare the profile's bytes, the temporary rules, the alerts and the calls the host
 * recorded. Those calls come from tasks, so they are waited for.
 */
#include "menubar/dialogs/AddRuleAlert.h"
#include "common/names/ShownName.h"
#include "tests/menubar/dialogs/FakeDialogHost.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TempDir.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace tarnwick::dialogs {
namespace {

// The list ends in the catch-all `MATCH`, and rules apply from the top, so an added rule has an
// effect only above it. The same bytes serve as the yardstick for a file that was left alone.
const QByteArray kProfile =
    "mixed-port: 7890\nproxies:\n  - {name: Tokyo, type: socks5, server: 1.2.3.4, port: 1080}\n"
    "proxy-groups:\n  - {name: Proxy, type: select, proxies: [Tokyo]}\nrules:\n"
    "  - MATCH,Proxy\n";

class AddRule : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(host.folder.profilesDirectory());
        test::TempDir::writeFile(host.folder.profilesDirectory() + "/mine.yaml", kProfile);
        test::TempDir::writeFile(host.folder.profilesDirectory() + "/sub.yaml", kProfile);
        host.config.selectedConfigName = "mine.yaml";
        // Only `sub.yaml` gets a source entry. `mine.yaml` has none, and the tests expect the
        // dialog to treat it as a local file.
        host.config.profileSources.insert("sub.yaml",
                                          profiles::ProfileSource::subscription(QUuid::createUuid()));
        api::ProxyGroup group;
        group.name = "Proxy";
        host.groups = {group};
    }

    // The dialog gets a pointer to the fixture's `host` and a callback into `alerts`, so messages
    // land in a list instead of opening a box that would wait for a click.
    std::unique_ptr<AddRuleAlert> dialog(const QString& address) {
        return std::make_unique<AddRuleAlert>(address, &host,
                                              [this](const MessageAlert& a) { alerts.append(a); });
    }

    QByteArray profile(const QString& name) const {
        return test::TempDir::readFile(host.folder.profilesDirectory() + "/" + name);
    }

    test::TempDir dir;
    // Takes its path from `dir`, which therefore has to be declared above it.
    test::FakeDialogHost host{dir.filePath("data")};
    QList<MessageAlert> alerts;
};

TEST_F(AddRule, PreviewFollowsKindValueAndPolicy) {
    auto alert = dialog("https://www.example.co.uk/p");
    EXPECT_EQ(alert->mainDomain(), "example.co.uk");
    EXPECT_EQ(alert->fullDomain(), "www.example.co.uk");
    EXPECT_EQ(alert->previewText(), "DOMAIN-SUFFIX,example.co.uk,DIRECT");
    QStringList policies;
    for (int i = 0; i < alert->policyPopup()->count(); ++i)
        policies.append(alert->policyPopup()->itemText(i));
    // The two built-in policies stand ahead of the host's groups, which is why index 2 means the
    // group here and in the tests below.
    EXPECT_EQ(policies, QStringList({"DIRECT", "REJECT", "Proxy"}));

    alert->valueTextField()->setText("typed.example");
    alert->ruleTypePopup()->setCurrentIndex(1); // switching the kind replaces what was typed
    EXPECT_EQ(alert->previewText(), "DOMAIN,www.example.co.uk,DIRECT");
    alert->policyPopup()->setCurrentIndex(2);
    EXPECT_EQ(alert->previewText(), "DOMAIN,www.example.co.uk,Proxy");

    // The first 40 characters are kept, up to and including `of/`, and three dots follow.
    EXPECT_EQ(dialog("https://example.org/a/very/long/path/of/more/than/forty")->informativeText(),
              "https://example.org/a/very/long/path/of/...");
}

// A group's name is drawn isolated on one line; the rule still names the group itself.
TEST_F(AddRule, AGroupNameIsShownIsolatedAndWrittenAsItIs) {
    // U+202E is the right-to-left override: unless isolated, it would turn round the text drawn
    // after it.
    const QString hostile = QString(QChar(0x202E)) + "Proxy";
    host.groups[0].name = hostile;
    auto alert = dialog("https://www.example.co.uk/p");
    ASSERT_EQ(alert->policyPopup()->count(), 3);
    EXPECT_EQ(alert->policyPopup()->itemText(2), names::shownName(hostile));
    alert->policyPopup()->setCurrentIndex(2);
    // The core finds a group by its exact name, so a rule holding the drawn form would point at a
    // group that does not exist.
    EXPECT_EQ(alert->previewText(), "DOMAIN-SUFFIX,example.co.uk," + hostile);
}

TEST_F(AddRule, PermanentRuleGoesIntoTheLocalProfileAndTheCoreReloads) {
    auto alert = dialog("https://www.example.co.uk/p");
    EXPECT_FALSE(alert->isTemporary());
    EXPECT_TRUE(alert->permanentRadio()->isChecked());
    EXPECT_EQ(alert->hintText(), localizedText("add_rule.hint.permanent"));
    alert->policyPopup()->setCurrentIndex(2);
    alert->accept();
    // The rule has to land directly under `rules:`. Behind `MATCH`, which catches everything, it
    // would never be reached.
    EXPECT_TRUE(
        profile("mine.yaml").contains("rules:\n  - DOMAIN-SUFFIX,example.co.uk,Proxy\n  - MATCH,Proxy"))
        << profile("mine.yaml").toStdString();
    EXPECT_TRUE(alerts.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.size() == 2; }, 5000));
    // The order matters: the selected profile is synced first, and then the core is told to load
    // the runtime file.
    EXPECT_EQ(host.calls, QStringList({"sync(force)", "reload " + host.folder.runtimeConfigPath()}));
    EXPECT_TRUE(host.rules.rules().isEmpty());
}

TEST_F(AddRule, SubscriptionProfileGetsTemporaryRulesOnly) {
    host.config.selectedConfigName = "sub.yaml";
    auto alert = dialog("https://www.example.co.uk/p");
    EXPECT_TRUE(alert->isRemoteProfile());
    EXPECT_TRUE(alert->isTemporary());
    EXPECT_TRUE(alert->temporaryRadio()->isChecked());
    EXPECT_FALSE(alert->permanentRadio()->isChecked());
    EXPECT_FALSE(alert->permanentRadio()->isEnabled());
    EXPECT_EQ(alert->hintText(), localizedText("add_rule.hint.temporary"));

    // Calling the handler goes past the disabled radio button, so this checks the refusal in the
    // handler itself.
    alert->permanentRadioClicked(); // refused for a subscription's profile
    EXPECT_TRUE(alert->isTemporary());
    alert->accept();

    ASSERT_EQ(host.rules.ruleTexts(), QStringList({"DOMAIN-SUFFIX,example.co.uk,DIRECT"}));
    EXPECT_EQ(profile("sub.yaml"), kProfile);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(AddRule, TemporaryChoiceOnALocalProfileLeavesTheFileAlone) {
    host.apiClient = false;
    // Port, path and the `intranet` label all fall away, which leaves `example.com` in the rule.
    auto alert = dialog("http://intranet.example.com:8080/x");
    alert->temporaryRadioClicked();
    EXPECT_FALSE(alert->permanentRadio()->isChecked());
    EXPECT_EQ(alert->hintText(), localizedText("add_rule.hint.temporary"));
    // The choice goes back and forth before `accept`; the last click is the one that counts.
    alert->permanentRadioClicked();
    EXPECT_FALSE(alert->isTemporary());
    alert->temporaryRadioClicked();
    alert->accept();
    EXPECT_EQ(host.rules.ruleTexts(), QStringList({"DOMAIN-SUFFIX,example.com,DIRECT"}));
    EXPECT_EQ(profile("mine.yaml"), kProfile);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.calls.isEmpty(); }, 5000));
    EXPECT_EQ(host.calls, QStringList({"sync(force)"})); // no client: no reload
}

TEST_F(AddRule, RefusalsAreShownAndNothingIsStored) {
    // No address: nothing to add, and no message.
    auto empty = dialog(QString());
    EXPECT_TRUE(empty->valueTextField()->text().isEmpty());
    empty->accept();
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(host.rules.rules().isEmpty());

    // The address typed by hand fills the value.
    auto typed = dialog(QString());
    typed->addressField()->setText("https://news.example.com.cn/");
    typed->addressChanged();
    EXPECT_EQ(typed->previewText(), "DOMAIN-SUFFIX,example.com.cn,DIRECT");

    // A value that is no host name.
    auto bad = dialog("https://www.example.org/");
    // The comma would add a field to the rule, and the line break would start another entry in the
    // YAML list. The value has to be refused before the file is touched, hence the comparison of
    // the whole profile afterwards.
    bad->valueTextField()->setText("evil.example,DIRECT\n- MATCH");
    bad->accept();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].title, localizedText("add_rule.error.title"));
    EXPECT_EQ(profile("mine.yaml"), kProfile);

    // Permanent without a selected profile.
    host.config.selectedConfigName.reset();
    auto unselected = dialog("https://www.example.org/");
    unselected->accept();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1].text, localizedText("add_rule.error.no_config"));
}

TEST_F(AddRule, AddIsEnabledOnlyWhileTheValueIsADomain) {
    auto alert = dialog(QString());
    EXPECT_FALSE(alert->addButton()->isEnabled()) << "no address yet";
    struct Step {
        const char* what;
        std::function<void()> act;
        bool enabled;
    };
    // The steps share one dialog and run in order, each from the state the one before it left. The
    // last therefore starts with a valid domain in the value field, and clearing the address still
    // has to disable the button.
    const Step steps[] = {
        {"an address typed",
         [&] {
             alert->addressField()->setText("https://news.example.com/");
             alert->addressChanged();
         },
         true},
        {"the value emptied", [&] { alert->valueTextField()->clear(); }, false},
        {"a value that is no domain", [&] { alert->valueTextField()->setText("a.com,DIRECT"); }, false},
        {"a domain typed", [&] { alert->valueTextField()->setText("typed.example"); }, true},
        {"the address cleared",
         [&] {
             alert->addressField()->clear();
             alert->addressChanged();
         },
         false},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(alert->addButton()->isEnabled(), step.enabled) << step.what;
    }
}

TEST_F(AddRule, FailedReloadIsOnlyLogged) {
    host.reloadFailure = "core not running";
    test::LogCapture log;
    auto alert = dialog("https://www.example.org/");
    alert->accept();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.matching("Reload failed").isEmpty(); }, 5000));
    EXPECT_TRUE(log.contains("<WARN> [Rule] Reload failed: core not running"));
    // Comes after the wait for the log line: checked earlier, it would pass without the reload
    // having been tried.
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(AddRule, ShowsEachTextWholeInsideTheAlert) {
    auto alert = dialog("https://www.example.co.uk/p");
    alert->show();
    // Gives the window its pending layout and paint events before its texts are measured.
    QCoreApplication::processEvents();
    EXPECT_GE(test::expectTextsShownWhole(*alert), 3);
    EXPECT_TRUE(test::saveScreenshot(alert->grab(), "add-rule.png"));
}

} // namespace
} // namespace tarnwick::dialogs
