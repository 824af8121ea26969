// The bypass list: saved and published as written, re-applied while the system proxy is on,
// taken from the desktop when nothing is saved.
#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "menubar/controller/operations/ProxyExceptionsControl.h"

#include <QJsonArray>

using namespace tarnwick;
using namespace tarnwick::test;
using controller::ProxyExceptionsControl;

namespace {

// Each test calls the control directly, then reads up to four places to see what it did: the saved
// settings, the published proxy state, the requests the helper received and the calls made to the
// desktop's settings tool. Delays end when a test advances the fixture's clock, so their lengths
// can be checked to the millisecond.
class ProxyExceptions : public OperationsTest {
protected:
    // The port sent along with the exceptions comes from this file; the request checked in the
    // empty-text test has to carry 7892.
    ProxyExceptions() { TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 7892\n"); }
    ProxyExceptionsControl& control() { return ops->proxyExceptions; }
};

// The text and the list are kept apart: "a.com , b.com" stays as typed, blank before the comma
// included, while the list holds the trimmed "a.com" and "b.com".
TEST_F(ProxyExceptions, WithTheProxyOffTheTextIsSavedAndTheSavedStatusClearsAfterThreeSeconds) {
    control().updateProxyExceptions("a.com , b.com");
    EXPECT_EQ(savedSettings().proxyExceptionsText, "a.com , b.com");
    EXPECT_EQ(proxyState().proxyExceptionsText, "a.com , b.com");
    EXPECT_EQ(proxyState().proxyExceptions, QStringList({"a.com", "b.com"}));
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "✓ Saved");
    EXPECT_TRUE(helperRequests().isEmpty());
    EXPECT_TRUE(gsettings.calls().isEmpty());

    // 2999 ms and then 1 ms more pin the delay from both sides: a clearing that came early would
    // fail the first check, a late one the second.
    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "✓ Saved");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "");
}

// An entry the helper would refuse once the system proxy is on is named on Apply; nothing is
// saved, sent or published (the editor keeps what was typed).
TEST_F(ProxyExceptions, AnEntryTheHelperWouldRefuseIsNamedAndNothingIsSavedOrSent) {
    // A valid text goes in first, so that the checks in the loop can tell "left alone" from "never
    // set".
    control().updateProxyExceptions("kept.org");
    const struct {
        const char* name;
        QString text;
        // What the status has to contain, in the form shown to the user: the tab in the fourth
        // case is spelled out as <U+0009>, as it would otherwise look like a blank.
        QString refused;
        bool proxyOn;
    } cases[] = {
        {"leading dash, proxy off", "localhost, -evil, a b", "-evil", false},
        {"leading dash, proxy on", "localhost, -evil", "-evil", true},
        {"inner blank", "a b, c.org", "a b", true},
        {"inner tab", "a\tb", "a<U+0009>b", false},
        {"too long", QString(256, 'a'), QString(256, 'a'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        given(&controller::SystemProxyState::systemProxyEnabled, c.proxyOn);
        // With the helper available a request could go out; without this, the empty request list
        // checked after the loop would prove less.
        fakeHelper.inUse = true;
        control().updateProxyExceptions(c.text);
        EXPECT_EQ(savedSettings().proxyExceptionsText, "kept.org");
        EXPECT_EQ(proxyState().proxyExceptionsText, "kept.org");
        EXPECT_EQ(proxyState().proxyExceptions, QStringList{"kept.org"});
        // Read straight after the call, with no waiting: the refusal has to be decided before the
        // call returns, and must not leave the editor marked as busy.
        EXPECT_FALSE(proxyState().isUpdatingProxyExceptions);
        EXPECT_TRUE(proxyState().proxyExceptionsStatus.contains(c.refused))
            << proxyState().proxyExceptionsStatus.toStdString();
        EXPECT_FALSE(proxyState().proxyExceptionsStatus.contains(QStringLiteral("✓")));
    }
    // Checked once after the loop, so it covers the five refused texts together, those entered
    // with the proxy on as well.
    EXPECT_TRUE(helperRequests("setSystemProxy").isEmpty());
    EXPECT_TRUE(gsettings.calls().isEmpty());

    // What the helper takes passes here too.
    control().updateProxyExceptions("<local>, *.local, 10.0.0.0/8, 例子.中国");
    EXPECT_EQ(savedSettings().proxyExceptionsText, "<local>, *.local, 10.0.0.0/8, 例子.中国");
}

// A refused text is not the user's choice: the switch-on that follows, from the menu or the
// dashboard, sends the saved list and keeps it saved.
TEST_F(ProxyExceptions, ASwitchOnAfterARefusedTextSendsAndKeepsTheSavedList) {
    control().updateProxyExceptions("kept.org");
    given(&controller::SystemProxyState::systemProxyEnabled, false);
    fakeHelper.inUse = true;
    control().updateProxyExceptions("localhost, -evil");
    // The switch-on takes its exceptions from the published text and saves that text too. A
    // refused text left in the published state would therefore reach both the helper and the
    // settings file.
    runTask(ops->systemProxy.applySystemProxy(true));
    const QList<QJsonObject> sent = helperRequests("setSystemProxy");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().value("exceptions").toVariant().toStringList(), QStringList{"kept.org"});
    EXPECT_EQ(savedSettings().proxyExceptionsText, "kept.org");
    EXPECT_EQ(proxyState().proxyExceptionsText, "kept.org");
}

// The clearing looks at the status text, not at which save set it. "a" is saved at 0 ms with its
// clearing due at 3000, "b" at 2000; at 3000 the first clearing finds the same saved status and
// removes it, though the second is 1000 ms old.
TEST_F(ProxyExceptions, TheFirstClearingStillClearsASecondSavedStatusAtItsOwnTime) {
    control().updateProxyExceptions("a");
    clock.advance(std::chrono::milliseconds(2000));
    control().updateProxyExceptions("b");
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "");
}

// The other side of the same comparison: once the status holds a different text, the clearing due
// at 3000 ms leaves it in place.
TEST_F(ProxyExceptions, ANewerStatusIsNotCleared) {
    control().updateProxyExceptions("a");
    given(&controller::SystemProxyState::proxyExceptionsStatus, "something else");
    clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "something else");
}

// An empty text given here means "no exceptions" and is sent as such, unlike a plain switch-on,
// which replaces an empty text with the default list.
TEST_F(ProxyExceptions, WithTheProxyOnAnEmptyTextIsSentAsAnEmptyList) {
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    fakeHelper.inUse = true;
    control().updateProxyExceptions("");
    // Checked before the event loop runs again: the busy flag and the status are published at
    // once, while the request is still under way.
    EXPECT_TRUE(proxyState().isUpdatingProxyExceptions);
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "Applying…");
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingProxyExceptions; }));
    const QList<QJsonObject> sent = helperRequests("setSystemProxy");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().value("enabled").toBool());
    EXPECT_EQ(sent.first().value("port").toInt(), 7892);
    EXPECT_TRUE(sent.first().value("exceptions").toArray().isEmpty());
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "");
}

TEST_F(ProxyExceptions, ASuccessfulReapplyReloadsTheSavedTextHalfASecondLater) {
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    // The doubled comma gives an empty entry, which is dropped from the list written to the
    // desktop but stays in the saved text.
    control().updateProxyExceptions("x.org,, y.org");
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingProxyExceptions; }));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "ignore-hosts"), "['x.org', 'y.org']");
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "");
    // Wrong values are planted so that the reload shows: without them the list and status would
    // look the same whether or not it ran.
    given(&controller::SystemProxyState::proxyExceptions, {});
    given(&controller::SystemProxyState::proxyExceptionsStatus, "stale");
    clock.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(proxyState().proxyExceptions.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(proxyState().proxyExceptions, QStringList({"x.org", "y.org"}));
    EXPECT_EQ(proxyState().proxyExceptionsText, "x.org,, y.org");
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "");
}

TEST_F(ProxyExceptions, AFailedReapplyShowsTheBackEndsMessageAndDoesNotReload) {
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    gsettings.failWrites();
    control().updateProxyExceptions("a.com");
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingProxyExceptions; }));
    EXPECT_EQ(proxyState().proxyExceptionsStatus, "The proxy settings could not be written");
    // The text is saved before the desktop is written, so a failed write does not lose what the
    // user typed.
    EXPECT_EQ(savedSettings().proxyExceptionsText, "a.com"); // saved all the same
    EXPECT_EQ(clock.sleeperCount(), 0u);                     // no reload scheduled
}

TEST_F(ProxyExceptions, WithNothingSavedTheDesktopsListIsAdoptedAndSaved) {
    AppSettings saved;
    saved.proxyExceptionsText = "";
    appSettings.save(saved);
    // The tool's own list notation, with quoted entries in brackets; the adopted text joins the
    // entries with a comma and a blank.
    gsettings.setValue("org.gnome.system.proxy", "ignore-hosts", "['10.0.0.0/8', 'corp.example']");
    control().loadProxyExceptions();
    ASSERT_TRUE(waitUntil([&] { return proxyState().proxyExceptionsText == "10.0.0.0/8, corp.example"; }));
    EXPECT_EQ(proxyState().proxyExceptions, QStringList({"10.0.0.0/8", "corp.example"}));
    EXPECT_EQ(savedSettings().proxyExceptionsText, "10.0.0.0/8, corp.example");
}

TEST_F(ProxyExceptions, AnEmptyDesktopListShowsTheDefaultTextWithAnEmptyList) {
    AppSettings saved;
    saved.proxyExceptionsText = "";
    appSettings.save(saved);
    given(&controller::SystemProxyState::proxyExceptionsText, "old");
    given(&controller::SystemProxyState::proxyExceptions, {"old"});
    // Must not be empty, as the wait below takes the clearing of the status as the sign that the
    // load has ended.
    given(&controller::SystemProxyState::proxyExceptionsStatus, "x");
    control().loadProxyExceptions();
    ASSERT_TRUE(waitUntil([&] { return proxyState().proxyExceptionsStatus.isEmpty(); }));
    EXPECT_EQ(proxyState().proxyExceptionsText, "localhost, 127.0.0.1, *.local");
    EXPECT_TRUE(proxyState().proxyExceptions.isEmpty());
    // The default text is for display: it is neither saved nor turned into list entries, so the
    // saved text is still empty at the next load.
    EXPECT_EQ(savedSettings().proxyExceptionsText, "");
}

} // namespace
