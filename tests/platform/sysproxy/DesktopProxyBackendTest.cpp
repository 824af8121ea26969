/*
 * Runs the GNOME and KDE proxy back ends against shell scripts that take the place of gsettings,
 * kwriteconfig5 and kreadconfig5. The scripts log their arguments and keep values in files, so a
 * test can check the calls and their order, the stored text, and what the back end reads back from
 * it. Further tests check which back end a desktop name leads to, and whether the proxy now set
 * counts as this app's own. The KDE reload test also needs a session bus, where it catches the
 * signal.
 */
#include "platform/sysproxy/DesktopProxyBackend.h"
#include "common/i18n/Localization.h"
#include "platform/sysproxy/GnomeProxyBackend.h"
#include "platform/sysproxy/KdeProxyBackend.h"

#include "tests/support/TempDir.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::TempDir;

// Readable values in failure messages.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

// setPermissions() replaces the whole set, so read and write are named again beside execute; the
// shell has to open the script to run it.
void makeExecutable(const QString& path, const QString& script) {
    TempDir::writeFile(path, script.toUtf8());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Stand-ins for the desktop's tools: each records its arguments (one per line, "@@" after each
// call) and keeps the values it is given in files, so what is written can be read back. A file
// "fail" makes every call exit 1.
struct FakeDesktopTools {
    // Declared first because the paths below are built from it, in the order of declaration.
    TempDir dir;
    QString log = dir.filePath("calls.log");
    QString store = dir.filePath("store");
    QString failFlag = dir.filePath("fail");

    // Writes the scripts with their paths already filled in. They share a head that logs the call
    // before it looks for the fail flag, so calls that fail are in the log too.
    FakeDesktopTools() {
        QDir().mkpath(store);
        // The two-argument arg() fills the markers in one pass: each %1 becomes the log and %2 the
        // flag. %s has no digit and is left for the shell's printf.
        const QString head = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\necho @@ >> '%1'\n"
                                            "[ -f '%2' ] && exit 1\n")
                                 .arg(log, failFlag);
        // arg(store) applies to the literal alone, before the +, so the finished head is not
        // searched for markers again. A value lives in a file named schema.key, such as
        // org.gnome.system.proxy.mode, and get exits 1 for a key that was never set.
        makeExecutable(dir.filePath("gsettings"),
                       head + QStringLiteral("f='%1'/\"$2.$3\"\n"
                                             "case \"$1\" in\n"
                                             "set) printf '%s' \"$4\" > \"$f\" ;;\n"
                                             "get) [ -f \"$f\" ] || exit 1; cat \"$f\"; echo ;;\n"
                                             "*) exit 2 ;;\nesac\n")
                                  .arg(store));
        // --file kioslaverc --group "Proxy Settings" --key K (-- V | --delete)
        makeExecutable(dir.filePath("kwriteconfig5"),
                       head + QStringLiteral("if [ \"$7\" = --delete ]; then rm -f '%1'/\"$6\"; "
                                             "else printf '%s' \"$8\" > '%1'/\"$6\"; fi\n")
                                  .arg(store));
        // The key is the sixth argument, after --file, --group and --key with the two names
        // between them. Unlike get in the gsettings script, an unset key is no failure here: it
        // prints an empty line and exits 0.
        makeExecutable(dir.filePath("kreadconfig5"),
                       head + QStringLiteral("cat '%1'/\"$6\" 2>/dev/null; echo\n").arg(store));
    }

    platform::DesktopProxyTools tools() const {
        return {dir.filePath("gsettings"), dir.filePath("kwriteconfig5"), dir.filePath("kreadconfig5")};
    }
    // The calls, each as its list of arguments.
    QList<QStringList> calls() const {
        // Gathers lines until @@ closes a call, so set, schema, key, value, @@ becomes one list of
        // four. Empty lines are skipped, which means an empty argument would not appear in its
        // list.
        QList<QStringList> out;
        QStringList current;
        for (const QString& line :
             QString::fromUtf8(TempDir::readFile(log)).split('\n', Qt::SkipEmptyParts)) {
            if (line == "@@") {
                out.append(current);
                current.clear();
            } else {
                current.append(line);
            }
        }
        return out;
    }
    // Only the log goes. The stored values stay, so a test can bring the desktop into a state and
    // then look at the later calls alone.
    void clearCalls() { QFile::remove(log); }
    // The scripts look for the file on each call, so this also affects back ends that are already
    // built; its content does not matter.
    void failEverything() { TempDir::writeFile(failFlag, "1"); }
    // The raw text as the tool received it, quotes included, before a back end has parsed it.
    QString stored(const QString& name) const {
        return QString::fromUtf8(TempDir::readFile(store + "/" + name));
    }
    bool has(const QString& name) const { return QFile::exists(store + "/" + name); }
};

// Values are in the text form gsettings takes: a string brings its own single quotes, as in
// 'manual', and a number such as 7890 has none.
QStringList gset(const QString& schema, const QString& key, const QString& value) {
    return {"set", schema, key, value};
}

// The -- ends the options, so a value that begins with a dash is not taken for one.
QStringList kwrite(const QString& key, const QString& value) {
    return {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, "--", value};
}

QStringList kdelete(const QString& key) {
    return {"--file", "kioslaverc", "--group", "Proxy Settings", "--key", key, "--delete"};
}

} // namespace

// The whole log is compared, so order counts: the mode comes last, and manual mode starts only
// when addresses and exceptions are in place. Of the five exceptions passed in, the two blank ones
// and the second localhost are dropped, and the rest keep their order.
TEST(GnomeProxyBackend, TurningOnWritesAllThreeProxiesTheCleanedExceptionsThenManualMode) {
    FakeDesktopTools fake;
    platform::GnomeProxyBackend backend(fake.tools().gsettings);
    const auto result = backend.applySystemProxySettings(true, "127.0.0.1", 7890,
                                                         {"localhost", " ", "", "*.local", "localhost"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "✓ System proxy on");
    const QString p = "org.gnome.system.proxy";
    EXPECT_EQ(fake.calls(), QList<QStringList>({
                                gset(p + ".http", "host", "'127.0.0.1'"),
                                gset(p + ".http", "port", "7890"),
                                gset(p + ".https", "host", "'127.0.0.1'"),
                                gset(p + ".https", "port", "7890"),
                                gset(p + ".socks", "host", "'127.0.0.1'"),
                                gset(p + ".socks", "port", "7890"),
                                gset(p, "ignore-hosts", "['localhost', '*.local']"),
                                gset(p, "mode", "'manual'"),
                            }));
    EXPECT_EQ(backend.readSystemProxyEnabled().enabled, true);
    EXPECT_EQ(backend.readSystemProxyEnabled().message, "System proxy = on");
    // Parses the list stored above, so the writing and the reading side have to agree on its
    // format.
    const auto exceptions = backend.readSystemProxyExceptions();
    EXPECT_EQ(exceptions.exceptions, QStringList({"localhost", "*.local"}));
    EXPECT_EQ(exceptions.message, "");
}

// The order is the reverse of turning on: the mode goes to none first, then the exceptions are
// cleared. The list passed in with false is ignored. @as [] names the type, string array, because
// a bare [] does not tell what it holds.
TEST(GnomeProxyBackend, TurningOffLeavesHostAndPortAndClearsTheExceptions) {
    FakeDesktopTools fake;
    platform::GnomeProxyBackend backend(fake.tools().gsettings);
    ASSERT_TRUE(backend.applySystemProxySettings(true, "127.0.0.1", 7890, {"localhost"}).success);
    fake.clearCalls();
    const auto result = backend.applySystemProxySettings(false, "127.0.0.1", 7890, {"localhost"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "✓ System proxy off");
    EXPECT_EQ(fake.calls(), QList<QStringList>({gset("org.gnome.system.proxy", "mode", "'none'"),
                                                gset("org.gnome.system.proxy", "ignore-hosts", "@as []")}));
    EXPECT_EQ(fake.stored("org.gnome.system.proxy.http.host"), "'127.0.0.1'");
    EXPECT_EQ(backend.readSystemProxyEnabled().enabled, false);
    EXPECT_EQ(backend.readSystemProxyEnabled().message, "System proxy = off");
    // An empty list, not an empty optional: the read worked and found no exceptions.
    EXPECT_EQ(backend.readSystemProxyExceptions().exceptions, QStringList());
}

// A space and a tab are both blank once trimmed, so nothing is left, and the list has to take the
// same typed empty form that turning off writes.
TEST(GnomeProxyBackend, AllBlankExceptionsWriteAnEmptyList) {
    FakeDesktopTools fake;
    platform::GnomeProxyBackend backend(fake.tools().gsettings);
    ASSERT_TRUE(backend.applySystemProxySettings(true, "127.0.0.1", 7890, {" ", "\t"}).success);
    EXPECT_EQ(fake.stored("org.gnome.system.proxy.ignore-hosts"), "@as []");
}

// The entry contains quote, comma, quote, the same text that separates two items in the stored
// list. It has to be escaped on writing and undone on reading; splitting at the commas would give
// back two entries instead of one.
TEST(GnomeProxyBackend, AHostileValueStaysOneQuotedString) {
    FakeDesktopTools fake;
    platform::GnomeProxyBackend backend(fake.tools().gsettings);
    ASSERT_TRUE(backend.applySystemProxySettings(true, "127.0.0.1", 7890, {"a', 'b"}).success);
    EXPECT_EQ(backend.readSystemProxyExceptions().exceptions, QStringList({"a', 'b"}));
}

// Each tool call exits 1. Writing reports this through success and the message, reading through an
// empty optional and the message, so a caller can tell an unknown state from one that is off.
TEST(GnomeProxyBackend, ToolFailuresGiveTheirMessages) {
    FakeDesktopTools fake;
    fake.failEverything();
    platform::GnomeProxyBackend backend(fake.tools().gsettings);
    EXPECT_EQ(backend.applySystemProxySettings(true, "127.0.0.1", 7890, {}).message,
              "The proxy settings could not be written");
    EXPECT_FALSE(backend.applySystemProxySettings(false, "127.0.0.1", 7890, {}).success);
    const auto enabled = backend.readSystemProxyEnabled();
    EXPECT_FALSE(enabled.enabled.has_value());
    EXPECT_EQ(enabled.message, "The network settings could not be read");
    const auto exceptions = backend.readSystemProxyExceptions();
    EXPECT_FALSE(exceptions.exceptions.has_value());
    EXPECT_EQ(exceptions.message, "The network settings could not be read");
}

namespace {

// Catches KIO's reload signal on the session bus.
class ReloadListener : public QObject {
    Q_OBJECT
public:
    // The empty service name accepts the signal from any sender, which is needed because the back
    // end under test sends it and not a running KIO. The result is kept so that the test can stop
    // with a clear message when there is no bus.
    ReloadListener() {
        connected =
            QDBusConnection::sessionBus().connect(QString(), "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                                  "reparseSlaveConfiguration", this, SLOT(onReload(QString)));
    }
    bool connected = false;

Q_SIGNALS:
    void reloaded(const QString& argument);

private Q_SLOTS:
    // Passes the D-Bus call on as a Qt signal, which a QSignalSpy can wait for.
    void onReload(const QString& argument) { Q_EMIT reloaded(argument); }
};

} // namespace

TEST(KdeProxyBackend, TurningOnWritesKioslavercThenAsksKioToReload) {
    FakeDesktopTools fake;
    ReloadListener listener;
    ASSERT_TRUE(listener.connected) << "needs a session bus (run under dbus-run-session)";
    QSignalSpy reloads(&listener, &ReloadListener::reloaded);
    platform::KdeProxyBackend backend(fake.tools().kwriteconfig, fake.tools().kreadconfig);
    const auto result =
        backend.applySystemProxySettings(true, "127.0.0.1", 7890, {"localhost", "", "*.local"});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.message, "✓ System proxy on");
    EXPECT_EQ(fake.calls(), QList<QStringList>({
                                kwrite("httpProxy", "http://127.0.0.1 7890"),
                                kwrite("httpsProxy", "http://127.0.0.1 7890"),
                                kwrite("socksProxy", "socks://127.0.0.1 7890"),
                                kwrite("NoProxyFor", "localhost,*.local"),
                                kwrite("ProxyType", "1"),
                            }));
    ASSERT_TRUE(reloads.wait(5000));
    EXPECT_EQ(backend.readSystemProxyEnabled().enabled, true);
    EXPECT_EQ(backend.readSystemProxyExceptions().exceptions, QStringList({"localhost", "*.local"}));
}

// ProxyType becomes 0 first, then the exceptions key is removed rather than emptied. The address
// stays in the file, and reading the missing key has to give an empty list without an error.
TEST(KdeProxyBackend, TurningOffSetsNoProxyAndDeletesTheExceptions) {
    FakeDesktopTools fake;
    platform::KdeProxyBackend backend(fake.tools().kwriteconfig, fake.tools().kreadconfig);
    ASSERT_TRUE(backend.applySystemProxySettings(true, "127.0.0.1", 7890, {"localhost"}).success);
    fake.clearCalls();
    const auto result = backend.applySystemProxySettings(false, "127.0.0.1", 7890, {});
    EXPECT_EQ(result.message, "✓ System proxy off");
    EXPECT_EQ(fake.calls(), QList<QStringList>({kwrite("ProxyType", "0"), kdelete("NoProxyFor")}));
    EXPECT_EQ(fake.stored("httpProxy"), "http://127.0.0.1 7890");
    // Looks for the file itself, as this tells a deleted key from one that was set to an empty
    // value.
    EXPECT_FALSE(fake.has("NoProxyFor"));
    const auto enabled = backend.readSystemProxyEnabled();
    EXPECT_EQ(enabled.enabled, false);
    EXPECT_EQ(enabled.message, "System proxy = off");
    EXPECT_EQ(backend.readSystemProxyExceptions().exceptions, QStringList());
}

// An unset key, which the script answers with an empty line and exit 0, counts as an empty list in
// the test above; exit 1 has to give a message instead.
TEST(KdeProxyBackend, ToolFailuresGiveTheirMessages) {
    FakeDesktopTools fake;
    fake.failEverything();
    platform::KdeProxyBackend backend(fake.tools().kwriteconfig, fake.tools().kreadconfig);
    EXPECT_EQ(backend.applySystemProxySettings(true, "127.0.0.1", 7890, {}).message,
              "The proxy settings could not be written");
    EXPECT_EQ(backend.readSystemProxyEnabled().message, "The network settings could not be read");
    EXPECT_EQ(backend.readSystemProxyExceptions().message, "The network settings could not be read");
}

// Two things decide: the desktop's name and whether the tools for it are there. The name may be a
// list with colons, as in ubuntu:GNOME, and kde matches in lower case. A known desktop without its
// tools ends at the same back end as an unknown one.
TEST(DesktopProxyBackend, TheDesktopPicksTheBackEnd) {
    FakeDesktopTools fake;
    struct Case {
        const char* name;
        QString desktop;
        platform::DesktopProxyTools tools;
        const char* expected;
    };
    const platform::DesktopProxyTools none;
    const Case cases[] = {
        {"GNOME", "ubuntu:GNOME", fake.tools(), "gnome"},
        {"KDE", "KDE", fake.tools(), "kde"},
        {"KDE in any case", "kde", fake.tools(), "kde"},
        {"desktops on GNOME's proxy settings use gsettings", "X-Cinnamon", fake.tools(), "gnome"},
        {"MATE", "MATE", fake.tools(), "gnome"},
        {"other desktops cannot set it", "XFCE", fake.tools(), "unavailable"},
        {"no desktop named", "", fake.tools(), "unavailable"},
        {"KDE without its tools", "KDE", {fake.tools().gsettings, {}, {}}, "unavailable"},
        {"no tool at all", "GNOME", none, "unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto backend = platform::makeDesktopProxyBackend(c.tools, c.desktop);
        // A dynamic_cast to a type that does not match gives null, so the first cast that succeeds
        // names the back end.
        const char* kind = dynamic_cast<platform::GnomeProxyBackend*>(backend.get())         ? "gnome"
                           : dynamic_cast<platform::KdeProxyBackend*>(backend.get())         ? "kde"
                           : dynamic_cast<platform::UnavailableProxyBackend*>(backend.get()) ? "unavailable"
                                                                                             : "other";
        EXPECT_STREQ(kind, c.expected);
    }
    // An unsupported desktop says why, naming it; the supported ones have nothing to say.
    i18n::setLanguage("en");
    // English is set before this because the reason is localized text, and the case without a name
    // below is compared with a literal English sentence.
    const auto xfce = platform::makeDesktopProxyBackend(fake.tools(), "XFCE");
    ASSERT_TRUE(xfce->unavailableReason().has_value());
    EXPECT_EQ(*xfce->unavailableReason(), i18n::localized("system_proxy.unavailable.desktop").arg("XFCE"));
    // Applying gives the same sentence as its message, so a caller that shows only the result
    // still tells the user why.
    EXPECT_EQ(xfce->applySystemProxySettings(true, "127.0.0.1", 1, {}).message, *xfce->unavailableReason());
    EXPECT_EQ(platform::makeDesktopProxyBackend(fake.tools(), "GNOME")->unavailableReason(), std::nullopt);
    // A session that names no desktop gets the sentence without a name, not a placeholder.
    for (const QString& unnamed : {QString(), QStringLiteral("  ")}) {
        // A name made of blanks is treated like a missing one.
        const auto backend = platform::makeDesktopProxyBackend(fake.tools(), unnamed);
        EXPECT_EQ(backend->unavailableReason(),
                  QString("This desktop has no system proxy setting that Tarnwick can change."));
    }

    // Built without a reason, it falls back to general messages, with one wording for writing and
    // another for reading.
    platform::UnavailableProxyBackend unavailable;
    EXPECT_EQ(unavailable.applySystemProxySettings(true, "127.0.0.1", 1, {}).message,
              "The system proxy settings cannot be reached");
    EXPECT_EQ(unavailable.readSystemProxyEnabled().message, "The proxy settings cannot be reached");
    EXPECT_EQ(unavailable.readSystemProxyExceptions().message, "The proxy settings cannot be reached");
}

#include "DesktopProxyBackendTest.moc"

// What the desktop holds now, as the quit reads it to tell this app's proxy from the user's own.
TEST(CurrentSystemProxy, BothDesktopsReadTheModeAndTheWebProxyAndOnlyLoopbackOnThePortIsOurs) {
    using Mode = platform::CurrentSystemProxy::Mode;
    // Rows fill the store directly instead of applying settings, so they can hold forms that the
    // back ends do not write themselves: uint32 before the port, a colon in place of the space, or
    // an IPv6 host in brackets.
    struct Case {
        const char* name;
        QList<std::pair<QString, QString>> stored; // tool store file -> value
        bool kde;
        Mode mode;
        QString host;
        int port;
        bool ours; // at mixed port 7890
    };
    // The off and automatic rows store no address. The gsettings script exits 1 for such keys, so
    // the GNOME back end has to give its result from the mode alone, with an empty host and port
    // 0.
    const Case cases[] = {
        {"GNOME off", {{"org.gnome.system.proxy.mode", "'none'"}}, false, Mode::off, "", 0, false},
        {"GNOME automatic",
         {{"org.gnome.system.proxy.mode", "'auto'"}},
         false,
         Mode::automatic,
         "",
         0,
         false},
        {"GNOME ours",
         {{"org.gnome.system.proxy.mode", "'manual'"},
          {"org.gnome.system.proxy.http.host", "'127.0.0.1'"},
          {"org.gnome.system.proxy.http.port", "7890"}},
         false,
         Mode::manual,
         "127.0.0.1",
         7890,
         true},
        {"GNOME a company's",
         {{"org.gnome.system.proxy.mode", "'manual'"},
          {"org.gnome.system.proxy.http.host", "'proxy.example.com'"},
          {"org.gnome.system.proxy.http.port", "uint32 7890"}},
         false,
         Mode::manual,
         "proxy.example.com",
         7890,
         false},
        {"KDE off", {{"ProxyType", "0"}}, true, Mode::off, "", 0, false},
        {"KDE automatic (PAC)", {{"ProxyType", "2"}}, true, Mode::automatic, "", 0, false},
        {"KDE ours",
         {{"ProxyType", "1"}, {"httpProxy", "http://127.0.0.1 7890"}},
         true,
         Mode::manual,
         "127.0.0.1",
         7890,
         true},
        {"KDE localhost with a colon",
         {{"ProxyType", "1"}, {"httpProxy", "http://localhost:7890"}},
         true,
         Mode::manual,
         "localhost",
         7890,
         true},
        {"KDE loopback, another port",
         {{"ProxyType", "1"}, {"httpProxy", "http://[::1]:3128"}},
         true,
         Mode::manual,
         "[::1]",
         3128,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New tools for each row, so that no stored value is left over from the row before.
        FakeDesktopTools fake;
        for (const auto& [file, value] : c.stored)
            TempDir::writeFile(fake.store + "/" + file, value.toUtf8());
        // Both back ends sit on the same store, but only the one that the row names is asked.
        platform::GnomeProxyBackend gnome(fake.tools().gsettings);
        platform::KdeProxyBackend kde(fake.tools().kwriteconfig, fake.tools().kreadconfig);
        const platform::CurrentProxyResult result =
            c.kde ? kde.readCurrentSystemProxy() : gnome.readCurrentSystemProxy();
        ASSERT_TRUE(result.proxy) << result.message.toStdString();
        EXPECT_EQ(result.proxy->mode, c.mode);
        EXPECT_EQ(result.proxy->host, c.host);
        EXPECT_EQ(result.proxy->port, c.port);
        // Host and port both count: proxy.example.com on 7890 fails on the host and [::1] on 3128
        // on the port, while localhost on 7890 passes.
        EXPECT_EQ(platform::isProxyOnLoopbackPort(*result.proxy, 7890), c.ours);
    }

    FakeDesktopTools broken;
    broken.failEverything();
    // A failed read leaves the proxy empty instead of reporting it as off, so a caller does not
    // take a failure for a known state.
    EXPECT_FALSE(platform::GnomeProxyBackend(broken.tools().gsettings).readCurrentSystemProxy().proxy);
    EXPECT_FALSE(platform::KdeProxyBackend(broken.tools().kwriteconfig, broken.tools().kreadconfig)
                     .readCurrentSystemProxy()
                     .proxy);
}
