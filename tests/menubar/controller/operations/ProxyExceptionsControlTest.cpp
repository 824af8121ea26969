// The bypass list: saved and published as written, re-applied while the system proxy is on,
// taken from the desktop when nothing is saved.
#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "menubar/controller/operations/ProxyExceptionsControl.h"

#include <QJsonArray>

using namespace tarnwick;
using namespace tarnwick::test;
using controller::ProxyExceptionsControl;

namespace {

class ProxyExceptions : public OperationsTest {
protected:
    ProxyExceptions() { TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 7892\n"); }
    ProxyExceptionsControl& control() { return ops->proxyExceptions; }
};

TEST_F(ProxyExceptions, WithTheProxyOffTheTextIsSavedAndTheSavedStatusClearsAfterThreeSeconds) {
    control().updateProxyExceptions("a.com , b.com");
    EXPECT_EQ(savedSettings().proxyExceptionsText, "a.com , b.com");
    EXPECT_EQ(context.exceptionsText, "a.com , b.com");
    EXPECT_EQ(context.exceptions, QStringList({"a.com", "b.com"}));
    EXPECT_EQ(context.exceptionsStatus, "✓ Saved");
    EXPECT_TRUE(helperRequests().isEmpty());
    EXPECT_TRUE(gsettings.calls().isEmpty());

    clock.advance(std::chrono::milliseconds(2999));
    EXPECT_EQ(context.exceptionsStatus, "✓ Saved");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(context.exceptionsStatus, "");
}

// An entry the helper would refuse once the system proxy is on is named on Apply; nothing is
// saved or sent, and the text stays as typed.
TEST_F(ProxyExceptions, AnEntryTheHelperWouldRefuseIsNamedAndNothingIsSavedOrSent) {
    control().updateProxyExceptions("kept.org");
    const struct {
        const char* name;
        QString text;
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
        context.systemProxy = c.proxyOn;
        context.helperInUse = true;
        control().updateProxyExceptions(c.text);
        EXPECT_EQ(savedSettings().proxyExceptionsText, "kept.org");
        EXPECT_EQ(context.exceptionsText, c.text);
        EXPECT_EQ(context.exceptions, QStringList{"kept.org"});
        EXPECT_FALSE(context.updatingExceptions);
        EXPECT_TRUE(context.exceptionsStatus.contains(c.refused)) << context.exceptionsStatus.toStdString();
        EXPECT_FALSE(context.exceptionsStatus.contains(QStringLiteral("✓")));
    }
    EXPECT_TRUE(helperRequests("setSystemProxy").isEmpty());
    EXPECT_TRUE(gsettings.calls().isEmpty());

    // What the helper takes passes here too.
    control().updateProxyExceptions("<local>, *.local, 10.0.0.0/8, 例子.中国");
    EXPECT_EQ(savedSettings().proxyExceptionsText, "<local>, *.local, 10.0.0.0/8, 例子.中国");
}

TEST_F(ProxyExceptions, TheFirstClearingStillClearsASecondSavedStatusAtItsOwnTime) {
    control().updateProxyExceptions("a");
    clock.advance(std::chrono::milliseconds(2000));
    control().updateProxyExceptions("b");
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(context.exceptionsStatus, "");
}

TEST_F(ProxyExceptions, ANewerStatusIsNotCleared) {
    control().updateProxyExceptions("a");
    context.exceptionsStatus = "something else";
    clock.advance(std::chrono::milliseconds(3000));
    EXPECT_EQ(context.exceptionsStatus, "something else");
}

TEST_F(ProxyExceptions, WithTheProxyOnAnEmptyTextIsSentAsAnEmptyList) {
    context.systemProxy = true;
    context.helperInUse = true;
    control().updateProxyExceptions("");
    EXPECT_TRUE(context.updatingExceptions);
    EXPECT_EQ(context.exceptionsStatus, "Applying…");
    ASSERT_TRUE(waitUntil([&] { return !context.updatingExceptions; }));
    const QList<QJsonObject> sent = helperRequests("setSystemProxy");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent.first().value("enabled").toBool());
    EXPECT_EQ(sent.first().value("port").toInt(), 7892);
    EXPECT_TRUE(sent.first().value("exceptions").toArray().isEmpty());
    EXPECT_EQ(context.exceptionsStatus, "");
}

TEST_F(ProxyExceptions, ASuccessfulReapplyReloadsTheSavedTextHalfASecondLater) {
    context.systemProxy = true;
    control().updateProxyExceptions("x.org,, y.org");
    ASSERT_TRUE(waitUntil([&] { return !context.updatingExceptions; }));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "ignore-hosts"), "['x.org', 'y.org']");
    EXPECT_EQ(context.exceptionsStatus, "");
    context.exceptions.clear();
    context.exceptionsStatus = "stale";
    clock.advance(std::chrono::milliseconds(499));
    EXPECT_TRUE(context.exceptions.isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(context.exceptions, QStringList({"x.org", "y.org"}));
    EXPECT_EQ(context.exceptionsText, "x.org,, y.org");
    EXPECT_EQ(context.exceptionsStatus, "");
}

TEST_F(ProxyExceptions, AFailedReapplyShowsTheBackEndsMessageAndDoesNotReload) {
    context.systemProxy = true;
    gsettings.failWrites();
    control().updateProxyExceptions("a.com");
    ASSERT_TRUE(waitUntil([&] { return !context.updatingExceptions; }));
    EXPECT_EQ(context.exceptionsStatus, "The proxy settings could not be written");
    EXPECT_EQ(savedSettings().proxyExceptionsText, "a.com"); // saved all the same
    EXPECT_EQ(clock.sleeperCount(), 0u);                     // no reload scheduled
}

TEST_F(ProxyExceptions, WithNothingSavedTheDesktopsListIsAdoptedAndSaved) {
    AppSettings saved;
    saved.proxyExceptionsText = "";
    appSettings.save(saved);
    gsettings.setValue("org.gnome.system.proxy", "ignore-hosts", "['10.0.0.0/8', 'corp.example']");
    control().loadProxyExceptions();
    ASSERT_TRUE(waitUntil([&] { return context.exceptionsText == "10.0.0.0/8, corp.example"; }));
    EXPECT_EQ(context.exceptions, QStringList({"10.0.0.0/8", "corp.example"}));
    EXPECT_EQ(savedSettings().proxyExceptionsText, "10.0.0.0/8, corp.example");
}

TEST_F(ProxyExceptions, AnEmptyDesktopListShowsTheDefaultTextWithAnEmptyList) {
    AppSettings saved;
    saved.proxyExceptionsText = "";
    appSettings.save(saved);
    context.exceptionsText = "old";
    context.exceptions = {"old"};
    context.exceptionsStatus = "x";
    control().loadProxyExceptions();
    ASSERT_TRUE(waitUntil([&] { return context.exceptionsStatus.isEmpty(); }));
    EXPECT_EQ(context.exceptionsText, "localhost, 127.0.0.1, *.local");
    EXPECT_TRUE(context.exceptions.isEmpty());
    EXPECT_EQ(savedSettings().proxyExceptionsText, "");
}

} // namespace
