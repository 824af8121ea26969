// The system proxy: through the helper, through the desktop's back end when the helper is not
// used or fails, restored after launch, switched off at quit.
#include "tests/menubar/controller/operations/OperationsFixture.h"

#include "common/i18n/Localization.h"
#include "platform/sysproxy/DesktopProxyBackend.h"

#include <QJsonDocument>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

class SystemProxy : public OperationsTest {
protected:
    SystemProxy() { TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 7891\n"); }

    // The settings file as written before the operation, to tell that nothing saved it.
    QByteArray settingsFile() const { return TempDir::readFile(appSettings.filePath()); }
    QStringList gsettingsWrites() const { return gsettings.calls().filter(QRegularExpression("^set ")); }
    // The desktop's proxy as someone set it: a mode, and the web proxy's host and port.
    void desktopProxy(const QString& mode, const QString& host = "", int port = 0) {
        gsettings.setValue("org.gnome.system.proxy", "mode", "'" + mode + "'");
        gsettings.setValue("org.gnome.system.proxy.http", "host", "'" + host + "'");
        gsettings.setValue("org.gnome.system.proxy.http", "port", QString::number(port));
    }
};

TEST_F(SystemProxy, TurningOnThroughTheHelperSendsThePortAndTheTrimmedExceptions) {
    fakeHelper.inUse = true;
    given(&controller::SystemProxyState::proxyExceptionsText, " a.com ,, b.com ");
    gsettings.setValue("org.gnome.system.proxy", "mode", "'manual'"); // what the helper did

    ops->systemProxy.setSystemProxy(true);
    EXPECT_TRUE(proxyState().systemProxyEnabled);
    EXPECT_TRUE(proxyState().excludeSimpleHostnames);
    EXPECT_TRUE(proxyState().isUpdatingSystemProxy);
    ASSERT_TRUE(
        waitUntil([&] { return !proxyState().isUpdatingSystemProxy && gsettings.calls().size() == 1; }));

    ASSERT_EQ(helperRequests().size(), 1);
    EXPECT_EQ(helperRequests().first(),
              json(R"({"command":"setSystemProxy","enabled":true,"server":"127.0.0.1",
                                                 "port":7891,"exceptions":["a.com","b.com"]})"));
    EXPECT_TRUE(gsettingsWrites().isEmpty());
    EXPECT_TRUE(savedSettings().systemProxyEnabled);
    EXPECT_EQ(savedSettings().proxyExceptionsText, " a.com ,, b.com ");
    EXPECT_TRUE(proxyState().systemProxyEnabled);
    EXPECT_TRUE(log.contains("<DEBUG> [Proxy] Set system proxy: true"));
    EXPECT_TRUE(log.contains("<DEBUG> [Proxy] System proxy via helper"));
    EXPECT_TRUE(log.contains("<DEBUG> [Proxy] System proxy: true"));
}

TEST_F(SystemProxy, AnEmptyTextSendsTheDefaultExceptionsAndPublishesTheirText) {
    fakeHelper.inUse = true;
    given(&controller::SystemProxyState::proxyExceptionsText, " , ");
    runTask(ops->systemProxy.applySystemProxy(true));
    ASSERT_EQ(helperRequests("setSystemProxy").size(), 1);
    EXPECT_EQ(helperRequests("setSystemProxy").first().value("exceptions").toVariant().toStringList(),
              QStringList({"localhost", "127.0.0.1", "*.local"}));
    EXPECT_EQ(proxyState().proxyExceptionsText, "localhost, 127.0.0.1, *.local");
}

TEST_F(SystemProxy, TurningOffSendsNoExceptionsAndSavesThePublishedText) {
    fakeHelper.inUse = true;
    given(&controller::SystemProxyState::systemProxyEnabled, false);
    given(&controller::SystemProxyState::proxyExceptionsText, "a.com");
    runTask(ops->systemProxy.applySystemProxy(false));
    ASSERT_EQ(helperRequests("setSystemProxy").size(), 1);
    EXPECT_EQ(
        helperRequests("setSystemProxy").first(),
        json(
            R"({"command":"setSystemProxy","enabled":false,"server":"127.0.0.1","port":7891,"exceptions":[]})"));
    EXPECT_FALSE(savedSettings().systemProxyEnabled);
    EXPECT_EQ(savedSettings().proxyExceptionsText, "a.com");
}

TEST_F(SystemProxy, AHelperReplyWithoutMessageFallsBackToTheDesktopBackEnd) {
    fakeHelper.inUse = true;
    given(&controller::SystemProxyState::proxyExceptionsText, "a.com, b.com");
    setHelperReply("setSystemProxy", json(R"({"success":true})"));
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    runTask(ops->systemProxy.applySystemProxy(true));
    EXPECT_EQ(helperRequests("setSystemProxy").size(), 1);
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "ignore-hosts"), "['a.com', 'b.com']");
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy.http", "port"), "7891");
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_FALSE(log.contains("<DEBUG> [Proxy] System proxy via helper"));
    EXPECT_TRUE(savedSettings().systemProxyEnabled);
    // The read-back confirms the state the back end wrote.
    ASSERT_TRUE(waitUntil([&] {
        return gsettings.calls().last().startsWith("get org.gnome.system.proxy mode");
    })) << gsettings.calls().join("\n").toStdString()
        << events.join(",").toStdString();
    EXPECT_TRUE(proxyState().systemProxyEnabled);
}

TEST_F(SystemProxy, WithoutTheHelperTheBackEndIsUsedDirectly) {
    fakeHelper.inUse = false;
    runTask(ops->systemProxy.applySystemProxy(true));
    EXPECT_TRUE(helperRequests().isEmpty());
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'manual'");
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy.socks", "host"), "'127.0.0.1'");
}

TEST_F(SystemProxy, ABackEndFailureRevertsThePublishedStateAndSavesNothing) {
    gsettings.failWrites();
    const QByteArray before = settingsFile();
    ops->systemProxy.setSystemProxy(true);
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingSystemProxy; }));
    EXPECT_FALSE(proxyState().systemProxyEnabled);
    EXPECT_FALSE(proxyState().excludeSimpleHostnames);
    EXPECT_EQ(systemProxyHistory, QList<bool>({true, false}));
    EXPECT_TRUE(log.contains("<ERROR> [Proxy] Proxy failed: The proxy settings could not be written"));
    EXPECT_EQ(settingsFile(), before);
    // No read-back after a failure.
    EXPECT_TRUE(gsettings.calls().filter(QRegularExpression("^get ")).isEmpty());
    // Said in the app, with the back end's reason: no notification service may run.
    const QStringList shown = events.filter("notice: ");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first(), "notice: " + i18n::localized("system_proxy.failed.on_title") + " | " +
                                 i18n::localized("sysproxy.write_failed"));

    // Turning it off fails with its own title; a restore the user did not ask for says nothing.
    events.clear();
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    runTask(ops->systemProxy.applySystemProxy(false));
    EXPECT_TRUE(proxyState().systemProxyEnabled);
    EXPECT_EQ(events.filter("notice: ").value(0).section(" | ", 0, 0),
              "notice: " + i18n::localized("system_proxy.failed.off_title"));
    events.clear();
    given(&controller::SystemProxyState::systemProxyEnabled, false);
    runTask(ops->systemProxy.applySystemProxy(true, false));
    EXPECT_TRUE(events.filter("notice: ").isEmpty());
}

TEST_F(SystemProxy, TheReadBackReplacesThePublishedState) {
    gsettings.setValue("org.gnome.system.proxy", "mode", "'none'");
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    runTask(ops->systemProxy.verifySystemProxyState());
    EXPECT_FALSE(proxyState().systemProxyEnabled);
}

// A read-back that a later request overtook would put back the state that request replaced.
TEST_F(SystemProxy, AReadBackOvertakenByALaterRequestPublishesNothing) {
    fakeHelper.inUse = false;
    desktopProxy("manual", "127.0.0.1", 7891);
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    QCoro::Task<void> readBack = ops->systemProxy.verifySystemProxyState();
    ops->systemProxy.setSystemProxy(false);
    runTask(std::move(readBack));
    EXPECT_FALSE(proxyState().systemProxyEnabled);
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingSystemProxy; }));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_FALSE(proxyState().systemProxyEnabled);
}

// A re-apply (after a switch, a wake) that the user's switch-off overtook would show the proxy on
// while the desktop has it off.
TEST_F(SystemProxy, AReapplyOvertakenByALaterRequestPublishesNothing) {
    fakeHelper.inUse = false;
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    QCoro::Task<void> reapply = ops->systemProxy.applyRestoredSystemProxy(true, {"a"});
    ops->systemProxy.setSystemProxy(false);
    runTask(std::move(reapply));
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingSystemProxy; }));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_FALSE(proxyState().systemProxyEnabled);
}

// The proxy re-pointed at a restart's new port, and the network's switch-off while that is under
// way: the port being written is this app's too, and the desktop ends with the proxy off.
TEST_F(SystemProxy, TheNetworksSwitchOffDuringARepointTurnsTheNewPortOff) {
    fakeHelper.inUse = false;
    runTask(ops->systemProxy.applySystemProxy(true));
    ASSERT_EQ(gsettings.value("org.gnome.system.proxy.http", "port"), "7891");
    TempDir::writeFile(folder.runtimeConfigPath(), "mixed-port: 7892\n");
    QCoro::Task<void> repoint = ops->systemProxy.applyRestoredSystemProxy(true, {"a"});
    ops->systemProxy.setSystemProxy(false, /*persist=*/false);
    runTask(std::move(repoint));
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingSystemProxy; }));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_FALSE(proxyState().systemProxyEnabled);
    EXPECT_FALSE(log.contains("not Tarnwick's"));
}

TEST_F(SystemProxy, AnAutomaticSwitchOffLeavesTheSavedChoiceAlone) {
    AppSettings saved;
    saved.systemProxyEnabled = true;
    appSettings.save(saved);
    const QByteArray before = settingsFile();
    desktopProxy("manual", "127.0.0.1", 7891); // this app's
    runTask(ops->systemProxy.applySystemProxy(false, /*persist=*/false));
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_EQ(settingsFile(), before);
}

TEST_F(SystemProxy, ARuntimeConfigurationWithoutMixedPortUsesTheDefaultPort) {
    TempDir::writeFile(folder.runtimeConfigPath(), "port: 1\n");
    fakeHelper.inUse = true;
    runTask(ops->systemProxy.applySystemProxy(true));
    EXPECT_EQ(helperRequests("setSystemProxy").first().value("port").toInt(), 17890);
}

TEST_F(SystemProxy, RestoreDoesNothingWhenTheSavedProxyIsOff) {
    runTask(ops->systemProxy.restoreSystemProxyFromSettings());
    QCoreApplication::processEvents();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_TRUE(helperRequests().isEmpty());
    EXPECT_TRUE(gsettings.calls().isEmpty());
}

TEST_F(SystemProxy, RestoreRefreshesTheHelperStatusAndAppliesTheSavedExceptions) {
    AppSettings saved;
    saved.systemProxyEnabled = true;
    saved.proxyExceptionsText = "x.org ,y.org";
    appSettings.save(saved);
    fakeHelper.afterRefresh = true;
    runTask(ops->systemProxy.restoreSystemProxyFromSettings());
    ASSERT_TRUE(waitUntil([&] { return proxyState().systemProxyEnabled; }));
    EXPECT_EQ(events, QStringList({"refreshHelperStatus"}));
    EXPECT_EQ(helperRequests("setSystemProxy").first().value("exceptions").toVariant().toStringList(),
              QStringList({"x.org", "y.org"}));
    EXPECT_TRUE(proxyState().excludeSimpleHostnames);
    EXPECT_EQ(proxyState().proxyExceptionsText, "x.org, y.org");
    EXPECT_FALSE(proxyState().isUpdatingSystemProxy);
}

TEST_F(SystemProxy, ARestoreThatFailsPublishesNothing) {
    gsettings.failWrites();
    runTask(ops->systemProxy.applyRestoredSystemProxy(true, {"a"}));
    EXPECT_FALSE(proxyState().systemProxyEnabled);
    EXPECT_TRUE(systemProxyHistory.isEmpty());
    EXPECT_TRUE(log.contains("<WARN> [Proxy] Restore proxy failed: The proxy settings could not be written"));
}

TEST_F(SystemProxy, TheReapplyUsesThePublishedExceptionsOrTheDefaults) {
    fakeHelper.inUse = fakeHelper.afterRefresh = true;
    given(&controller::SystemProxyState::proxyExceptionsText, ",,");
    ops->systemProxy.reapplySystemProxy();
    ASSERT_TRUE(waitUntil([&] { return helperRequests("setSystemProxy").size() == 1; }));
    EXPECT_EQ(helperRequests("setSystemProxy").first().value("exceptions").toVariant().toStringList(),
              QStringList({"localhost", "127.0.0.1", "*.local"}));
    EXPECT_FALSE(proxyState().isUpdatingSystemProxy);
}

// The quit's network steps run awaited, or blocking on the calling thread for a quit that has
// no event loop left; a blocking run has ended when the call returns.
enum class Driver { awaited, blocking };

void restoreAtQuit(controller::SystemProxyControl& control, Driver driver) {
    if (driver == Driver::awaited) {
        runTask(control.restoreSystemNetworkSettings());
        return;
    }
    const QCoro::Task<void> step =
        control.restoreSystemNetworkSettings(async::StepDriver::blocking(std::chrono::seconds(5)));
    EXPECT_TRUE(step.isReady()) << "the blocking step waited on the event loop";
}

const char* driverName(Driver driver) {
    return driver == Driver::awaited ? "Awaited" : "Blocking";
}

struct QuitCase {
    const char* name;
    bool managed;
    bool enabled;
    bool helperInUse;
    bool dnsRestored;
};

class QuitRestore : public SystemProxy, public ::testing::WithParamInterface<std::tuple<QuitCase, Driver>> {
protected:
    const QuitCase& quitCase() const { return std::get<0>(GetParam()); }
};

TEST_P(QuitRestore, TurnsTheProxyOffAndRestoresDnsOnlyForAManagedEnhancedMode) {
    AppSettings saved;
    saved.systemProxyEnabled = true;
    saved.enhancedMode.managed = quitCase().managed;
    saved.enhancedMode.enabled = quitCase().enabled;
    appSettings.save(saved);
    const QByteArray before = settingsFile();
    fakeHelper.inUse = quitCase().helperInUse;
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    desktopProxy("manual", "127.0.0.1", 7891); // the one this app sets

    restoreAtQuit(ops->systemProxy, std::get<1>(GetParam()));

    if (quitCase().helperInUse) {
        EXPECT_EQ(
            helperRequests("setSystemProxy").first(),
            json(
                R"({"command":"setSystemProxy","enabled":false,"server":"127.0.0.1","port":7891,"exceptions":[]})"));
    } else {
        EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    }
    const QList<QJsonObject> dns = helperRequests("setSystemDNS");
    if (quitCase().dnsRestored) {
        ASSERT_EQ(dns.size(), 1);
        EXPECT_EQ(dns.first(), json(R"({"command":"setSystemDNS","enabled":false,"dns":"198.18.0.1"})"));
        EXPECT_TRUE(log.contains("<DEBUG> [TUN] DNS restored: DNS restored, 1 services updated"));
    } else {
        EXPECT_TRUE(dns.isEmpty());
    }
    EXPECT_TRUE(proxyState().systemProxyEnabled); // nothing published
    EXPECT_EQ(settingsFile(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitRestore,
    ::testing::Combine(::testing::Values(QuitCase{"ManagedAndOn", true, true, true, true},
                                         QuitCase{"OnButNotManaged", false, true, true, false},
                                         QuitCase{"ManagedButOff", true, false, true, false},
                                         QuitCase{"NoHelper", true, true, false, false}),
                       ::testing::Values(Driver::awaited, Driver::blocking)),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + driverName(std::get<1>(test.param));
    });

// One set of steps, two drivers: whatever the helper, the desktop and DNS answer, the blocking
// quit makes the awaited quit's calls in the same order and says the same lines, a failure
// included, and never a success that did not happen.
struct DriverCase {
    const char* name;
    bool helperInUse;
    const char* proxyReply; // the helper's reply to "setSystemProxy"; empty: its own success
    bool toolFails;         // every write of the desktop's tool fails
    const char* desktopMode;
    const char* desktopHost;
    const char* dnsReply; // the helper's reply to "setSystemDNS"; empty: its own success
};

class QuitDrivers : public SystemProxy, public ::testing::WithParamInterface<DriverCase> {
protected:
    struct Outcome {
        QList<QJsonObject> proxyRequests;
        QList<QJsonObject> dnsRequests;
        QStringList toolCalls;
        QStringList lines;
    };

    Outcome quit(Driver driver) {
        const DriverCase& c = GetParam();
        desktopProxy(c.desktopMode, c.desktopHost, 7891);
        const qsizetype proxyBefore = helperRequests("setSystemProxy").size();
        const qsizetype dnsBefore = helperRequests("setSystemDNS").size();
        const qsizetype callsBefore = gsettings.calls().size();
        const LogCapture lines;
        restoreAtQuit(ops->systemProxy, driver);
        Outcome outcome;
        outcome.proxyRequests = helperRequests("setSystemProxy").mid(proxyBefore);
        outcome.dnsRequests = helperRequests("setSystemDNS").mid(dnsBefore);
        outcome.toolCalls = gsettings.calls().mid(callsBefore);
        // Awaited, the two halves run side by side: their lines may interleave.
        outcome.lines = lines.entries();
        outcome.lines.sort();
        return outcome;
    }
};

TEST_P(QuitDrivers, BothDriversMakeTheSameCallsAndSayTheSameLines) {
    const DriverCase& c = GetParam();
    AppSettings saved;
    saved.systemProxyEnabled = true;
    saved.enhancedMode.managed = saved.enhancedMode.enabled = true;
    appSettings.save(saved);
    fakeHelper.inUse = c.helperInUse;
    if (*c.proxyReply)
        setHelperReply("setSystemProxy", json(c.proxyReply));
    if (*c.dnsReply)
        setHelperReply("setSystemDNS", json(c.dnsReply));
    if (c.toolFails)
        gsettings.failWrites();
    given(&controller::SystemProxyState::systemProxyEnabled, true);

    const Outcome awaited = quit(Driver::awaited);
    const Outcome blocking = quit(Driver::blocking);

    EXPECT_EQ(blocking.proxyRequests, awaited.proxyRequests);
    EXPECT_EQ(blocking.dnsRequests, awaited.dnsRequests);
    EXPECT_EQ(blocking.toolCalls, awaited.toolCalls);
    EXPECT_EQ(blocking.lines, awaited.lines);
    // What the case is about happened at all.
    EXPECT_FALSE(awaited.toolCalls.isEmpty());
    if (c.toolFails) {
        EXPECT_EQ(awaited.lines.filter("<WARN> [Proxy] System proxy off at quit failed: ").size(), 1);
    }
    EXPECT_TRUE(awaited.lines.filter("turned off").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuitDrivers,
    ::testing::Values(DriverCase{"TheHelperTurnsItOff", true, "", false, "manual", "127.0.0.1", ""},
                      DriverCase{"AHelperReplyWithoutMessageFallsBackToTheTool", true, R"({"success":true})",
                                 false, "manual", "127.0.0.1", ""},
                      DriverCase{"TheHelperAndTheToolFailAndDnsIsNotRestored", true,
                                 R"({"success":false,"error":"Failed to set proxy"})", true, "manual",
                                 "127.0.0.1",
                                 R"({"success":false,"error":"Failed to restore DNS on any service"})"},
                      DriverCase{"WithoutTheHelperTheToolFails", false, "", true, "manual", "localhost", ""},
                      DriverCase{"AnotherProxyIsLeft", true, "", false, "manual", "proxy.example.com", ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Without an event loop, a switch-on under way never ends: its request may reach the desktop
// after the quit read it. A proxy shown on is switched off then, whatever the desktop shows yet.
TEST_F(SystemProxy, TheBlockingQuitSwitchesOffAProxyWhoseSwitchOnIsUnderWay) {
    fakeHelper.inUse = true;
    given(&controller::SystemProxyState::systemProxyEnabled, false);
    desktopProxy("none"); // the helper has not set it yet
    ops->systemProxy.setSystemProxy(true);
    ASSERT_TRUE(proxyState().isUpdatingSystemProxy);

    restoreAtQuit(ops->systemProxy, Driver::blocking);

    QList<bool> sent;
    for (const QJsonObject& request : helperRequests("setSystemProxy"))
        sent << request.value("enabled").toBool();
    EXPECT_TRUE(sent.contains(false)) << "no switch-off was sent";
    EXPECT_TRUE(
        log.contains("<INFO> [Proxy] System proxy change under way at quit, switched off as this app's"));
    // The switch-on under way ends, and applies nothing more.
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingSystemProxy; }));
}

// The user's own proxy (a company's, an automatic configuration) is never switched off unasked:
// neither at quit nor when the network goes away.
TEST_F(SystemProxy, AProxyThatIsNotThisAppsSurvivesTheQuitAndTheOfflineSwitchOff) {
    struct Case {
        const char* name;
        const char* mode;
        const char* host;
        int port;
        const char* logged; // empty: nothing logged
    };
    const Case cases[] = {
        {"another host", "manual", "proxy.example.com", 7891, "manual proxy.example.com:7891"},
        {"loopback, another port", "manual", "127.0.0.1", 3128, "manual 127.0.0.1:3128"},
        {"automatic", "auto", "", 0, "automatic"},
        {"already off", "none", "127.0.0.1", 7891, ""},
    };
    // The offline cases first: after a quit began nothing more is applied at all.
    for (const std::optional<Driver> atQuit :
         {std::optional<Driver>(), std::optional(Driver::awaited), std::optional(Driver::blocking)}) {
        for (const Case& c : cases) {
            for (const bool viaHelper : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (viaHelper ? ", helper" : ", desktop tool") +
                             (atQuit ? std::string(", quit ") + driverName(*atQuit) : ", offline"));
                fakeHelper.inUse = viaHelper;
                given(&controller::SystemProxyState::systemProxyEnabled, true);
                desktopProxy(c.mode, c.host, c.port);
                const qsizetype requestsBefore = helperRequests("setSystemProxy").size();
                const qsizetype writesBefore = gsettingsWrites().size();
                const QString line = QString("<INFO> [Proxy] System proxy left as it is, not Tarnwick's: ") +
                                     (*c.logged ? c.logged : "");
                const qsizetype loggedBefore = log.matching("not Tarnwick's").size();
                const qsizetype lineBefore = log.matching(line).size();

                if (atQuit)
                    restoreAtQuit(ops->systemProxy, *atQuit);
                else
                    runTask(ops->systemProxy.applySystemProxy(false, false));

                EXPECT_EQ(helperRequests("setSystemProxy").size(), requestsBefore);
                EXPECT_EQ(gsettingsWrites().size(), writesBefore);
                EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), QString("'") + c.mode + "'");
                if (*c.logged)
                    EXPECT_EQ(log.matching(line).size(), lineBefore + 1);
                else
                    EXPECT_EQ(log.matching("not Tarnwick's").size(), loggedBefore);
            }
        }
    }
}

TEST_F(SystemProxy, ThisAppsProxyIsSwitchedOffAtQuitWhateverLoopbackNameItCarries) {
    for (const Driver driver : {Driver::awaited, Driver::blocking}) {
        for (const char* host : {"127.0.0.1", "localhost", "::1"}) {
            SCOPED_TRACE(std::string(host) + ", " + driverName(driver));
            fakeHelper.inUse = false;
            desktopProxy("manual", host, 7891);
            restoreAtQuit(ops->systemProxy, driver);
            EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
        }
    }
}

// A switch to a profile on another port moves the running core's port before the proxy follows
// it: the quit still switches off the proxy this app set, and so does the offline switch-off.
TEST_F(SystemProxy, TheProxyThisAppLastSetIsSwitchedOffWhateverPortTheCoreRunsNow) {
    for (const bool atQuit : {false, true}) {
        for (const bool viaHelper : {false, true}) {
            SCOPED_TRACE(std::string(atQuit ? "quit" : "offline") +
                         (viaHelper ? ", helper" : ", desktop tool"));
            fakeHelper.inUse = viaHelper;
            fakeCore.runningPort = 7891;
            runTask(ops->systemProxy.applySystemProxy(true));
            desktopProxy("manual", "127.0.0.1", 7891); // what the helper or the tool did
            fakeCore.runningPort = 7999;
            const qsizetype requestsBefore = helperRequests("setSystemProxy").size();

            if (atQuit)
                runTask(ops->systemProxy.restoreSystemNetworkSettings());
            else
                runTask(ops->systemProxy.applySystemProxy(false, false));

            if (viaHelper) {
                ASSERT_EQ(helperRequests("setSystemProxy").size(), requestsBefore + 1);
                EXPECT_FALSE(helperRequests("setSystemProxy").last().value("enabled").toBool());
                EXPECT_EQ(helperRequests("setSystemProxy").last().value("port").toInt(), 7891);
            } else {
                EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
            }
            EXPECT_TRUE(log.matching("not Tarnwick's").isEmpty());
        }
    }
}

// Once the quit began, a switch, wake or user request it interrupts changes the proxy no more;
// one already under way is waited for, and what it set is switched off.
TEST_F(SystemProxy, NothingIsAppliedAfterTheQuitBeganAndWhatWasUnderWayIsSwitchedOff) {
    fakeHelper.inUse = false;
    fakeCore.runningPort = 7891;
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    runTask(ops->systemProxy.applySystemProxy(true));
    ASSERT_EQ(gsettings.value("org.gnome.system.proxy.http", "port"), "7891");

    // A switch's re-apply for the new core's port is under way when the quit begins.
    fakeCore.runningPort = 7999;
    ops->systemProxy.reapplySystemProxy();
    runTask(ops->systemProxy.restoreSystemNetworkSettings());
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    const qsizetype writes = gsettingsWrites().size();

    // And every later request is refused.
    ops->systemProxy.setSystemProxy(true);
    ops->systemProxy.reapplySystemProxy();
    runTask(ops->systemProxy.applyRestoredSystemProxy(true, {"a"}));
    runTask(ops->systemProxy.applySystemProxy(true));
    EXPECT_EQ(gsettingsWrites().size(), writes);
    EXPECT_EQ(gsettings.value("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_FALSE(proxyState().isUpdatingSystemProxy);
    EXPECT_TRUE(log.contains("<DEBUG> [Proxy] Not applied, the app is ending: system proxy re-apply"));
}

TEST_F(SystemProxy, AnUnreadableDesktopProxyIsSwitchedOffOnlyWhenShownOn) {
    for (const Driver driver : {Driver::awaited, Driver::blocking}) {
        for (const bool shownOn : {false, true}) {
            SCOPED_TRACE(std::string(shownOn ? "shown on, " : "shown off, ") + driverName(driver));
            fakeHelper.inUse = true;
            given(&controller::SystemProxyState::systemProxyEnabled, shownOn);
            gsettings.setValue("org.gnome.system.proxy", "mode", "'manual'");
            QFile::remove(gsettings.path()); // the tool is gone: nothing can be read
            const qsizetype before = helperRequests("setSystemProxy").size();
            restoreAtQuit(ops->systemProxy, driver);
            EXPECT_EQ(helperRequests("setSystemProxy").size(), before + (shownOn ? 1 : 0));
        }
    }
}

TEST_F(SystemProxy, AFailedDnsRestoreAtQuitIsLogged) {
    AppSettings saved;
    saved.enhancedMode.managed = saved.enhancedMode.enabled = true;
    appSettings.save(saved);
    fakeHelper.inUse = true;
    setHelperReply("setSystemDNS",
                   json(R"({"success":false,"error":"Failed to restore DNS on any service"})"));
    runTask(ops->systemProxy.restoreSystemNetworkSettings());
    EXPECT_EQ(log.matching("<WARN> [TUN] DNS restore failed: ").size(), 1);
}

} // namespace

// A desktop that is neither GNOME-like nor KDE: turning the proxy on asks nobody, shows and saves
// "off", and the user who asked is told why and what to set by hand; an unasked switch-on (after
// wake) tells no one.
TEST_F(SystemProxy, ADesktopWithoutProxySettingsKeepsShownAndSavedOffAndSaysWhy) {
    i18n::setLanguage("en");
    const std::unique_ptr<platform::SystemProxyBackend> unavailable =
        platform::makeDesktopProxyBackend(platform::DesktopProxyTools{gsettings.path(), {}, {}}, "XFCE");
    ASSERT_TRUE(unavailable->unavailableReason().has_value());
    const QString reason = *unavailable->unavailableReason();
    EXPECT_TRUE(reason.contains("XFCE"));
    controller::OperationServices services{
        folder,
        helper,
        *unavailable,
        appSettings,
        advanceSettings,
        watcher,
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        subscriptionManager,
        subscriptionStore,
        notices,
        &distributed,
        clock,
        savedDnsPath,
    };
    controller::ControllerOperations here(parts(), services);
    fakeHelper.inUse = true;

    here.systemProxy.setSystemProxy(true);
    ASSERT_TRUE(waitUntil([&] { return !proxyState().isUpdatingSystemProxy; }));
    EXPECT_FALSE(proxyState().systemProxyEnabled);
    EXPECT_FALSE(proxyState().excludeSimpleHostnames);
    EXPECT_FALSE(savedSettings().systemProxyEnabled);
    EXPECT_TRUE(helperRequests("setSystemProxy").isEmpty());
    EXPECT_TRUE(gsettingsWrites().isEmpty());
    // And what to set instead: the address and the core's mixed port.
    const QString told = reason + " Set the proxy in your applications to 127.0.0.1, port " +
                         QString::number(here.applier.mixedPort()) + ", or use enhanced mode.";
    EXPECT_GT(here.applier.mixedPort(), 0);
    EXPECT_TRUE(log.contains("<ERROR> [Proxy] Proxy failed: " + told));
    EXPECT_EQ(events.filter("notice: ").size(), 1);
    EXPECT_EQ(events.filter("notice: ").value(0), "notice: System Proxy Unavailable | " + told);

    events.clear();
    given(&controller::SystemProxyState::systemProxyEnabled, true);
    runTask(here.systemProxy.applySystemProxy(true, false));
    EXPECT_FALSE(proxyState().systemProxyEnabled);
    EXPECT_TRUE(events.filter("notice: ").isEmpty());
    QCoreApplication::processEvents();
}
