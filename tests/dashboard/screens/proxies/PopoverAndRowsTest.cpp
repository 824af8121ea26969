// The proxies settings panel (preferences kept at once, the style taken on the next turn of the
// event loop, the advance settings rewritten with their other fields kept) and the rule
// provider row (hover, busy, texts).
#include "common/names/ShownName.h"
#include "common/settings/AdvanceSettings.h"
#include "dashboard/screens/proxies/ProviderFigures.h"
#include "dashboard/screens/proxies/ProxiesSettingsPopover.h"
#include "dashboard/screens/proxies/RuleProviderRow.h"
#include "dashboard/shell/ProviderIcons.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "tests/dashboard/screens/proxies/ProxiesFixture.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::proxies;

namespace {

class PopoverTest : public test::ProxiesFixture {};

TEST_F(PopoverTest, ColumnModeAndKeptPreferences) {
    // Written before the preferences are built anew below, because the fixture's own object
    // already exists and the stored values are to be read at construction. A column mode of 0 is
    // read as 1.
    preferences->setValue("proxies.columnMode", 0);
    preferences->setValue("proxies.nodePreviewStyle", "dot");
    proxiesPreferences = std::make_unique<ProxiesPreferences>(*preferences, *advance);
    EXPECT_EQ(proxiesPreferences->columnMode(), 1);
    EXPECT_EQ(proxiesPreferences->nodePreviewStyle(), NodePreviewStyle::dot);

    ProxiesSettingsPopover popover(*proxiesPreferences);
    // A Qt popup window closes by itself when the user clicks outside it.
    EXPECT_TRUE(popover.windowFlags().testFlag(Qt::Popup));
    popover.show();
    EXPECT_EQ(popover.selectedStyle(), NodePreviewStyle::dot);
    // Asks whether the row would be visible within the panel, whatever the state of the panel's
    // own window.
    EXPECT_FALSE(popover.styleRow()->isVisibleTo(&popover)) << "no picker while the preview is off";
    EXPECT_EQ(popover.stylePicker()->current(), QString()) << "dot is kept but not offered";

    popover.nodePreviewToggle()->click();
    EXPECT_TRUE(proxiesPreferences->showNodePreview());
    // Read from the settings and not from the preferences object, to show that the click was
    // stored at once.
    EXPECT_TRUE(preferences->value("proxies.showNodePreview").toBool());
    EXPECT_TRUE(popover.styleRow()->isVisibleTo(&popover));
    popover.hiddenGroupsToggle()->click();
    popover.finalNodeToggle()->click();
    EXPECT_TRUE(preferences->value("proxies.showHiddenGroups").toBool());
    EXPECT_TRUE(preferences->value("proxies.showFinalNode").toBool());

    // The panel's own selection changes immediately while the preference still holds dot; the two
    // agree only after the event loop has run.
    popover.stylePicker()->choose("bar");
    EXPECT_EQ(popover.selectedStyle(), NodePreviewStyle::bar);
    EXPECT_EQ(proxiesPreferences->nodePreviewStyle(), NodePreviewStyle::dot)
        << "taken on the next turn, not at once";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return proxiesPreferences->nodePreviewStyle() == NodePreviewStyle::bar; }, 5000));
    EXPECT_EQ(preferences->value("proxies.nodePreviewStyle").toString(), "bar");
}

TEST_F(PopoverTest, CloseOnSwitchRewritesTheAdvanceSettingsKeepingTheirOtherKeys) {
    const QString path = dir.path() + "/advance-settings.json";
    AdvanceSettings stored;
    // These fields have nothing to do with the toggle. They are given values so that a rewrite
    // that drops them shows up in the comparison at the end.
    stored.ipv6 = true;
    stored.allowLan = true;
    stored.kernelLogLevel = "debug";
    stored.skipAuthPrefixes = {"127.0.0.1/8"};
    {
        // The inner scope closes the file, which flushes it, before anything reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(encodeAdvanceSettings(stored)).toJson());
    }
    // Built again now that the file exists, so the toggle starts from the stored settings.
    proxiesPreferences = std::make_unique<ProxiesPreferences>(*preferences, *advance);
    ProxiesSettingsPopover popover(*proxiesPreferences);
    popover.show();
    EXPECT_FALSE(popover.closeOnSwitchToggle()->isChecked());
    popover.closeOnSwitchToggle()->click();
    EXPECT_TRUE(proxiesPreferences->closeConnectionsOnSwitch());
    // Read back from disk, so the check covers what was written and not what the store holds in
    // memory.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const AdvanceSettings saved = decodeAdvanceSettings(QJsonDocument::fromJson(file.readAll()).object());
    // The stored settings with a single field changed: comparing the whole value catches a lost
    // field as well as a missing change.
    AdvanceSettings expected = stored;
    expected.closeConnectionsOnSwitch = true;
    EXPECT_EQ(saved, expected);
}

TEST_F(PopoverTest, LayoutButtonValueIsKept) {
    // The same switch between 1 and 2 that a layout button makes. Fresh preferences start at 1, so
    // 2 is expected in the settings.
    proxiesPreferences->setColumnMode(proxiesPreferences->columnMode() == 1 ? 2 : 1);
    EXPECT_EQ(preferences->value("proxies.columnMode").toInt(), 2);
}

// Without an update time the row's details consist of the behavior and the type alone.
RuleProviderInfo ruleProvider(QString name, QString behavior, std::optional<QDateTime> updatedAt) {
    RuleProviderInfo p;
    p.name = std::move(name);
    p.behavior = std::move(behavior);
    p.type = "Rule";
    p.vehicleType = "HTTP";
    p.updatedAt = std::move(updatedAt);
    return p;
}

// A rule provider's name and fields come from the core: isolated, on one line.
TEST(RuleProviderRowTest, TextsFromTheCoreAreShownIsolatedOnOneLine) {
    i18n::setLanguage(QStringLiteral("en"));
    RuleProviderRow row;
    // U+202E reverses the direction of the text after it, and the newline would break the row.
    // U+2028 in the behavior is a line separator that is easily overlooked.
    const QString name = QString(QChar(0x202E)) + "ads\nx";
    const QString behavior = QString("Domain") + QChar(0x2028);
    row.setValues(ruleProvider(name, behavior, std::nullopt), false);
    EXPECT_EQ(row.nameText(), names::shownName(name));
    // The details are joined by two spaces, and each field is treated on its own, so a direction
    // mark in one cannot reach the next.
    EXPECT_EQ(row.detailsText(), names::shownName(behavior) + "  Rule");
}

TEST(RuleProviderRowTest, HoverShowsTheButtonAndBusyShowsTheSpinner) {
    i18n::setLanguage(QStringLiteral("en"));
    RuleProviderRow row;
    row.resize(400, row.height());
    int updates = 0;
    row.setOnUpdate([&] { ++updates; });
    row.setValues(ruleProvider("ads", "Domain", std::nullopt), false);
    row.show();
    // Without the pointer over the row there is no control, and a click where the button would be
    // must not start an update.
    EXPECT_EQ(row.control(), RuleProviderRow::Control::none);
    EXPECT_EQ(row.detailsText(), "Domain  Rule");
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.controlRect().center().toPoint());
    EXPECT_EQ(updates, 0);

    // Sent by hand, so the test does not depend on where the real pointer is. The same event is
    // used again for the busy row.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(&row, &enter);
    EXPECT_EQ(row.control(), RuleProviderRow::Control::button);
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.controlRect().center().toPoint());
    EXPECT_EQ(updates, 1);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&row, &leave);
    EXPECT_EQ(row.control(), RuleProviderRow::Control::none);

    // Busy takes precedence over hover: the spinner shows with the pointer away and stays when it
    // enters, and a click on it leaves the count at 1.
    row.setValues(ruleProvider("ads", "Domain", std::nullopt), true);
    EXPECT_EQ(row.control(), RuleProviderRow::Control::spinner);
    QCoreApplication::sendEvent(&row, &enter);
    EXPECT_EQ(row.control(), RuleProviderRow::Control::spinner);
    QTest::mouseClick(&row, Qt::LeftButton, {}, row.controlRect().center().toPoint());
    EXPECT_EQ(updates, 1);
}

TEST(RuleProviderRowTest, Texts) {
    i18n::setLanguage(QStringLiteral("en"));
    EXPECT_EQ(ruleCountText(0), "0 rules");
    // One fixed time is passed to both the row and the text function, so the texts cannot differ
    // by the time the test takes. 300 seconds earlier gives "5 minutes ago".
    const QDateTime now = QDateTime::currentDateTime();
    RuleProviderRow row;
    row.setValues(ruleProvider("ads", "domain", now.addSecs(-300)), false, now);
    EXPECT_EQ(row.detailsText(), "domain  Rule  " + ruleProviderUpdatedText(now.addSecs(-300), now));
    EXPECT_TRUE(ruleProviderUpdatedText(now.addSecs(-300), now).startsWith("Updated 5 minutes ago"));
    // The lower-case spelling counts as unknown, although the row above shows it just as it came.
    EXPECT_EQ(ruleBehaviorOrUnknown("domain"), RuleBehavior::unknown);
}

} // namespace
