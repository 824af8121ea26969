/*
 * Drives the forms for adding and editing a subscription against a fake host, which notes each add
 * as one line of name, address and interval in seconds. Alerts go to a callback that collects
 * them, so no message box blocks a test. An add ends in one of two ways: it is refused while
 * accept() runs, or it reaches the host and ends with addFinished, possibly later. Edits change
 * the host's store, which is then inspected in memory and read again from its folder. The
 * remaining tests measure whether titles and texts fit their windows.
 */
#include "menubar/dialogs/SubscriptionAlerts.h"
#include "common/i18n/Localization.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "tests/menubar/dialogs/FakeDialogHost.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace tarnwick::dialogs {
namespace {

// GoogleTest builds this fixture anew for each test, so the recorded calls, the store and the
// alerts start fresh each time. The order of the members matters: the host is built from a path
// inside the temporary folder, so the folder is declared before it.
class Subscriptions : public ::testing::Test {
protected:
    // Confirms the add dialog with these entries and waits for its result.
    void add(const QString& name, const QString& url, std::optional<int> interval = std::nullopt) {
        AddSubscriptionAlert alert(&host, [this](const MessageAlert& a) { alerts.append(a); });
        alert.nameTextField()->setText(name);
        alert.urlTextView()->setPlainText(url);
        // The interval is a position in the popup, not a number of seconds: 0 gives 0 and 1 gives
        // 3600. Without one the form keeps its preset, which reaches the host as 172800, two days.
        if (interval)
            alert.intervalPopup()->setCurrentIndex(*interval);
        // The spy is set up before accept(), so a signal sent while accept() is still running is
        // recorded too.
        QSignalSpy finished(&alert, &AddSubscriptionAlert::addFinished);
        const qsizetype before = alerts.size();
        alert.accept();
        // An alert that came during accept() means the attempt is already over, and waiting for
        // the signal would just run into the timeout. A failed assert here leaves this helper, not
        // the test that called it.
        if (alerts.size() == before) {
            ASSERT_TRUE(finished.wait(5000));
        }
    }

    profiles::SubscriptionInfo stored(const QString& name, double interval) {
        // Puts a subscription and its profile file in place without going through a form. The
        // store's list is filled but not saved here, so what a test later reads from disk was
        // written by the form. The caller gets a copy, which keeps the old values for comparison
        // after an edit.
        profiles::SubscriptionInfo info;
        info.id = QUuid::createUuid();
        info.name = name;
        info.url = "https://sub.example.org/" + name;
        info.updateInterval = interval;
        info.profileFileName = "subscription_" + info.id.toString(QUuid::WithoutBraces) + ".yaml";
        QDir().mkpath(host.folder.profilesDirectory());
        test::TempDir::writeFile(host.folder.profilesDirectory() + "/" + info.profileFileName, "rules: []\n");
        host.store.subscriptions().append(info);
        return info;
    }

    test::TempDir dir;
    test::FakeDialogHost host{dir.filePath("data")};
    QList<MessageAlert> alerts;
};

TEST_F(Subscriptions, AddTrimsTheAddressAndNamesItAfterItsHost) {
    add("", "  https://sub.example.org/link?token=1 \n");
    // The blanks and the line break around the address are gone, and the empty name became the
    // address's host.
    EXPECT_EQ(host.calls, QStringList({"add sub.example.org https://sub.example.org/link?token=1 172800"}));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], (MessageAlert{MessageAlert::Style::informational, localizedText("common.success"),
                                       localizedText("subscription.add_success")}));

    host.calls.clear();
    add("  ", "relative/path", 1); // a name of blanks is kept; no host gives no name from it
    // Four blanks follow "add": the two of the name between two separators.
    EXPECT_EQ(host.calls, QStringList({"add    relative/path 3600"}));
    host.calls.clear();
    // With neither a name nor a host to take one from, the form falls back to a fixed name.
    add("", "relative/path", 0);
    EXPECT_EQ(host.calls, QStringList({"add New Subscription relative/path 0"}));
}

TEST_F(Subscriptions, ASubscriptionAddedButNotSelectedSaysSo) {
    host.addSelects = false; // another profile was chosen while it downloaded
    add("", "https://sub.example.org/link");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0], (MessageAlert{MessageAlert::Style::informational, localizedText("common.success"),
                                       localizedText("subscription.add_success_not_selected")}));
}

TEST_F(Subscriptions, AddRefusalsShowOneFailureAlert) {
    // Blanks alone are trimmed to an empty address, while a blank inside the host makes the
    // address invalid. Both are refused by the form itself.
    add("", " \n ");
    add("", "http://exa mple.org/");
    host.addFailure = "该订阅地址已存在";
    add("Mine", "https://sub.example.org/");
    ASSERT_EQ(alerts.size(), 3);
    EXPECT_EQ(alerts[0].text, localizedText("subscription.error.empty_url"));
    EXPECT_EQ(alerts[1].text, localizedText("subscription.error.invalid_url"));
    EXPECT_EQ(alerts[2], (MessageAlert{MessageAlert::Style::warning, localizedText("common.error"),
                                       "该订阅地址已存在"}));
    // The one call is that of "Mine", which the host refused; the two addresses before it were
    // stopped earlier.
    EXPECT_EQ(host.calls.size(), 1);
}

// The form stays open while the download runs and after a failure, holding what was typed; it
// closes once the subscription is there.
TEST_F(Subscriptions, TheFormStaysWithTheAddressUntilTheAddSucceeds) {
    // Built here rather than through add(), whose form is destroyed on return: this test has to
    // look at the same form after each attempt.
    AddSubscriptionAlert alert(&host, [this](const MessageAlert& a) { alerts.append(a); });
    alert.show();
    alert.nameTextField()->setText("Mine");
    alert.urlTextView()->setPlainText("https://sub.example.org/typo");
    QSignalSpy finished(&alert, &AddSubscriptionAlert::addFinished);

    host.addFailure = "Download failed: HTTP 404";
    alert.accept();
    // The signal may have come during accept(). wait() counts new signals alone, so without the
    // check of the count it would time out in that case.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].text, "Download failed: HTTP 404");
    EXPECT_TRUE(alert.isVisible());
    // Rejected is the value a QDialog holds until it is accepted, so this shows that the failed
    // attempt did not accept the form.
    EXPECT_EQ(alert.result(), QDialog::Rejected);
    EXPECT_EQ(alert.urlTextView()->toPlainText(), "https://sub.example.org/typo");
    EXPECT_EQ(alert.nameTextField()->text(), "Mine");
    // The fields can be edited again after the failure, which correcting the address depends on.
    EXPECT_TRUE(alert.urlTextView()->isEnabled());

    // An address that is refused before any download keeps the form too.
    alert.urlTextView()->setPlainText("http://exa mple.org/");
    alert.accept();
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_TRUE(alert.isVisible());

    host.addFailure.reset();
    alert.urlTextView()->setPlainText("https://sub.example.org/right");
    alert.accept();
    // The two signals are those of the failed download and of this add; the refused address in
    // between went no further than its alert.
    ASSERT_TRUE(finished.count() == 2 || finished.wait(5000));
    EXPECT_FALSE(alert.isVisible());
    EXPECT_EQ(alert.result(), QDialog::Accepted);
    // The address with the blank is missing from the calls, as it was refused before the host was
    // asked.
    EXPECT_EQ(host.calls, QStringList({"add Mine https://sub.example.org/typo 172800",
                                       "add Mine https://sub.example.org/right 172800"}));
}

// The address is one link: Return (or the keypad's Enter) in its box confirms the form, as in
// the name field, instead of breaking the link over two lines.
TEST_F(Subscriptions, ReturnInTheAddressConfirms) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Enter");
        host.calls.clear();
        AddSubscriptionAlert alert(&host, [this](const MessageAlert& a) { alerts.append(a); });
        alert.show();
        QSignalSpy finished(&alert, &AddSubscriptionAlert::addFinished);
        alert.urlTextView()->setFocus();
        QTest::keyClicks(alert.urlTextView(), "https://sub.example.org/link");
        // Qt reports the keypad's Enter as a key of its own with the keypad modifier, so handling
        // Return alone would miss it.
        QTest::keyClick(alert.urlTextView(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_TRUE(finished.count() == 1 || finished.wait(5000));
        // The text is still one line: the key press was used to confirm and put no break into the
        // address.
        EXPECT_EQ(alert.urlTextView()->toPlainText(), "https://sub.example.org/link");
        EXPECT_EQ(host.calls, QStringList({"add sub.example.org https://sub.example.org/link 172800"}));
        EXPECT_FALSE(alert.isVisible());
    }
}

TEST_F(Subscriptions, EditShowsTheIntervalAndStoresTheChange) {
    const auto odd = stored("odd", 7200);
    const auto two = stored("two", 172800);
    {
        EditSubscriptionAlert alert(odd, &host, [this](const MessageAlert& a) { alerts.append(a); });
        // 7200 seconds matches no entry of the popup, so entry 4, 86400 seconds, is selected
        // instead. Confirming the form stores that entry, which is why the interval below is 86400
        // though the popup was never touched.
        EXPECT_EQ(alert.intervalPopup()->currentIndex(), 4); // not a choice: one day
        EXPECT_TRUE(alert.urlTextField()->isReadOnly());
        alert.nameTextField()->setText("  renamed ");
        alert.accept();
    }
    EditSubscriptionAlert second(two, &host, [this](const MessageAlert& a) { alerts.append(a); });
    EXPECT_EQ(second.intervalPopup()->currentIndex(), 5);

    EXPECT_TRUE(alerts.isEmpty());
    // Found by its id, which stays the same when the name changes.
    const profiles::SubscriptionInfo* changed = host.store.find(odd.id);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->name, "renamed");
    EXPECT_EQ(changed->updateInterval, 86400);
    // A new name leaves the profile file where it is, so the subscription does not lose its
    // downloaded profile.
    EXPECT_EQ(changed->profileFileName, odd.profileFileName);
    // Saved to the file.
    profiles::SubscriptionStore reread(host.folder);
    reread.loadSubscriptions();
    ASSERT_EQ(reread.subscriptions().size(), 2);
    EXPECT_EQ(reread.subscriptions()[0].name, "renamed");
}

TEST_F(Subscriptions, EditRefusesAnEmptyNameAndASubscriptionThatIsGone) {
    const auto info = stored("kept", 3600);
    EditSubscriptionAlert blank(info, &host, [this](const MessageAlert& a) { alerts.append(a); });
    blank.nameTextField()->setText(" \t");
    blank.accept();

    // The subscription disappears while the form still works from its own record, as when it is
    // deleted elsewhere during an edit.
    host.store.subscriptions().clear();
    EditSubscriptionAlert gone(info, &host, [this](const MessageAlert& a) { alerts.append(a); });
    gone.accept();

    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[0].text, localizedText("subscription.error.empty_name"));
    EXPECT_EQ(alerts[1].text, profiles::SubscriptionError::subscriptionNotFound().text());
    // Confirming must not bring the deleted subscription back.
    EXPECT_TRUE(host.store.subscriptions().isEmpty());
}

// A short message makes a narrow box, and a window manager cut its title ("System … available"):
// the box is as wide as its title needs, with room for the title bar's icon and buttons.
TEST(AlertBoxes, AreWideEnoughForTheirTitles) {
    // The width is measured in bold, which usually takes more room than the plain font.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    for (const char* language : {"en", "zh-Hans"}) {
        i18n::setLanguage(language);
        for (const char* key : {"system_proxy.unavailable.title", "helper.welcome.title",
                                "kernel.setup.title", "common.error"}) {
            SCOPED_TRACE(std::string(language) + " " + key);
            const QString title = localizedText(key);
            QMessageBox box(QMessageBox::Warning, title, title);
            box.setInformativeText("Short.");
            box.addButton(localizedText("common.ok"), QMessageBox::AcceptRole);
            // Comes after the text and the button, so the box is fitted with its contents in
            // place.
            fitWindowTitle(&box);
            box.show();
            // The 120 pixels on top of the text are the room for the icon and the buttons of the
            // title bar.
            EXPECT_GE(box.width(), QFontMetrics(titleFont).horizontalAdvance(title) + 120);
            box.hide();
        }
    }
    i18n::setLanguage("en");
}

TEST_F(Subscriptions, AddShowsEachTextWholeInsideTheAlert) {
    AddSubscriptionAlert alert(&host, {});
    alert.show();
    QCoreApplication::processEvents();
    // The lower bound keeps the check from passing on a form where hardly a text was found.
    EXPECT_GE(test::expectTextsShownWhole(alert), 3);
    EXPECT_TRUE(test::saveScreenshot(alert.grab(), "add-subscription.png"));
}

} // namespace
} // namespace tarnwick::dialogs
