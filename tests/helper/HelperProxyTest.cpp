// setSystemProxy with fake desktop tools that record who ran them with which arguments.
#include "tests/helper/HelperHarness.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace tarnwick::helper;
using namespace tarnwick::helper::test;

namespace {

// Sends setSystemProxy requests to a started helper while shell scripts stand in for the desktop
// tools, then checks both the JSON reply and the command lines those scripts logged. SetUp
// installs the scripts, and each test arranges removed tools or failure markers before it calls
// helper.start(). The XDG_CURRENT_DESKTOP value given to requestFromDesktop decides which backend
// is expected to run. Lines from helper.toolCalls() come in the order the tools ran, so tests pick
// out steps by index and a changed order of steps breaks them.
class HelperProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each call is one line: tool@uid|arg|arg...; the environment of the last call goes to env.log.
        for (const char* tool : {"gsettings", "kwriteconfig5", "dbus-send"})
            writeRecordingTool(tool);
        // Created up front and writable by everyone, because a tool may run under another uid than
        // the test and its `env >` must still be able to overwrite the file.
        helper.writeFile("env.log", "", 0666);
    }

    void writeRecordingTool(const std::string& name) const {
        // The marker is looked up on every run and before anything is logged, so a tool told to
        // fail exits 1 and leaves no call line. A run such as `gsettings set a` by root logs
        // `gsettings@0|set|a`. The closing `|| true` keeps the exit status 0 even if env.log
        // cannot be written.
        helper.writeTool(name, "#!/bin/sh\n[ -e " + helper.path("fail-" + name) + " ] && exit 1\n" +
                                   "{ printf '" + name +
                                   "@%s' \"$(id -u)\"; for a in \"$@\"; do printf '|%s' \"$a\"; "
                                   "done; printf '\\n'; } >> " +
                                   helper.callsLog() + "\n" + "env > " + helper.path("env.log") +
                                   " 2>/dev/null || true\n");
    }

    // A request from a client whose desktop session is `desktop`.
    JsonValue requestFromDesktop(const std::string& desktop, const std::string& body) const {
        return helper.requestJsonAs(::geteuid(), ::getegid(), body, {"XDG_CURRENT_DESKTOP=" + desktop});
    }

    HelperHarness helper;
};

// Host comes before port for each scheme, and the mode is switched last, once the values it
// activates are in place. Index 6 is therefore ignore-hosts and index 7 the mode. Strings carry
// their own single quotes as gsettings values, while the port is a bare number.
const std::vector<std::string> kGnomeOnDefaults = {
    "gsettings@0|set|org.gnome.system.proxy.http|host|'127.0.0.1'",
    "gsettings@0|set|org.gnome.system.proxy.http|port|17890",
    "gsettings@0|set|org.gnome.system.proxy.https|host|'127.0.0.1'",
    "gsettings@0|set|org.gnome.system.proxy.https|port|17890",
    "gsettings@0|set|org.gnome.system.proxy.socks|host|'127.0.0.1'",
    "gsettings@0|set|org.gnome.system.proxy.socks|port|17890",
    "gsettings@0|set|org.gnome.system.proxy|ignore-hosts|['localhost', '127.0.0.1', '*.local']",
    "gsettings@0|set|org.gnome.system.proxy|mode|'manual'",
};

} // namespace

TEST_F(HelperProxyTest, GnomeGetsTheDefaultsWhenOnlyEnabledIsGiven) {
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(toJson(requestFromDesktop("ubuntu:GNOME", R"({"command":"setSystemProxy","enabled":true})")),
              R"({"success":true,"message":"Proxy enabled"})");
    // The expected lines contain uid 0, so they can match only when the test itself runs as root.
    if (::geteuid() == 0) {
        EXPECT_EQ(helper.toolCalls(), kGnomeOnDefaults);
    }
    EXPECT_NE(helper.helperLog().find("<INFO> [Helper] Set proxy: true"), std::string::npos);
}

TEST_F(HelperProxyTest, UnreadablePortAndEmptyExceptionsFallBackOrStayEmpty) {
    ASSERT_TRUE(helper.start());
    // The port is a JSON string rather than a number, so the default 17890 is used instead of
    // 7890. An empty exceptions array counts as given and must not be replaced by the default
    // list.
    const JsonValue reply = requestFromDesktop(
        "GNOME",
        R"({"command":"setSystemProxy","enabled":true,"server":"10.0.0.2","port":"7890","exceptions":[]})");
    EXPECT_EQ(reply.stringMember("message"), "Proxy enabled");
    const auto calls = helper.toolCalls();
    // Stops the test here on a wrong count, since the indexing below would otherwise read past the
    // end.
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_NE(calls[0].find("|host|'10.0.0.2'"), std::string::npos);
    EXPECT_NE(calls[1].find("|port|17890"), std::string::npos);
    EXPECT_NE(calls[6].find("|ignore-hosts|[]"), std::string::npos);
}

TEST_F(HelperProxyTest, TurningOffOnlySwitchesTheModeTwiceInARow) {
    ASSERT_TRUE(helper.start());
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(toJson(requestFromDesktop("GNOME", R"({"command":"setSystemProxy","enabled":false})")),
                  R"({"success":true,"message":"Proxy disabled"})");
    const auto calls = helper.toolCalls();
    // One call per request: switching off leaves hosts and ports alone, and a second request in a
    // row still runs the tool and succeeds.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("|set|org.gnome.system.proxy|mode|'none'"), std::string::npos);
}

TEST_F(HelperProxyTest, KdeWritesKioslavercAndAsksKioToReload) {
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(requestFromDesktop(
                  "KDE", R"({"command":"setSystemProxy","enabled":true,"port":7890,"exceptions":["*.lan"]})")
                  .stringMember("message"),
              "Proxy enabled");
    const auto calls = helper.toolCalls();
    ASSERT_EQ(calls.size(), 6u);
    const std::string key = "|--file|kioslaverc|--group|Proxy Settings|--key|";
    // In kioslaverc the address and the port are separated by a space, not a colon.
    EXPECT_NE(calls[0].find(key + "httpProxy|http://127.0.0.1 7890"), std::string::npos) << calls[0];
    EXPECT_NE(calls[2].find(key + "socksProxy|socks://127.0.0.1 7890"), std::string::npos) << calls[2];
    EXPECT_NE(calls[3].find(key + "NoProxyFor|*.lan"), std::string::npos) << calls[3];
    EXPECT_NE(calls[4].find(key + "ProxyType|1"), std::string::npos) << calls[4];
    // The reload request has to be the last call, so that KIO rereads the file after all keys are
    // written.
    EXPECT_NE(calls[5].find("dbus-send@"), std::string::npos);
    EXPECT_NE(calls[5].find("|org.kde.KIO.Scheduler.reparseSlaveConfiguration|"), std::string::npos);
}

TEST_F(HelperProxyTest, UnknownDesktopFallsBackToEveryInstalledBackend) {
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(
        requestFromDesktop("XFCE", R"({"command":"setSystemProxy","enabled":false})").stringMember("message"),
        "Proxy disabled");
    const auto calls = helper.toolCalls();
    ASSERT_EQ(calls.size(), 3u); // gsettings, kwriteconfig5, dbus-send
    // rfind with position 0 can match only at the start of the line, which makes this a prefix
    // check.
    EXPECT_EQ(calls[0].rfind("gsettings@", 0), 0u);
    EXPECT_EQ(calls[1].rfind("kwriteconfig5@", 0), 0u);
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] No active services, using fallback"),
              std::string::npos);
}

TEST_F(HelperProxyTest, WithoutAnyBackendToolTheServicesCannotBeListed) {
    // dbus-send stays installed, so this also shows that it does not count as a backend on its
    // own.
    for (const char* tool : {"gsettings", "kwriteconfig5"})
        ::unlink(helper.path(std::string("tools/") + tool).c_str());
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(toJson(helper.requestJson(R"({"command":"setSystemProxy","enabled":true})")),
              R"({"success":false,"message":"Failed to get network services"})");
}

TEST_F(HelperProxyTest, NothingAppliedIsAFailure) {
    // On GNOME gsettings is the only backend tried, so its failure means that no setting was
    // applied at all.
    helper.writeFile("fail-gsettings", "");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(toJson(requestFromDesktop("GNOME", R"({"command":"setSystemProxy","enabled":true})")),
              R"({"success":false,"message":"Failed to set system proxy"})");
}

TEST_F(HelperProxyTest, ValuesThatAreNotAnAddressOrPlainPatternAreRefused) {
    ASSERT_TRUE(helper.start());
    const struct {
        const char* name;
        const char* request;
        const char* message;
    } cases[] = {
        {"server with quote", R"({"command":"setSystemProxy","enabled":true,"server":"127.0.0.1', 'x"})",
         "Invalid proxy server: 127.0.0.1', 'x"},
        {"host name as server", R"({"command":"setSystemProxy","enabled":true,"server":"proxy.example"})",
         "Invalid proxy server: proxy.example"},
        {"exception with line feed", R"({"command":"setSystemProxy","enabled":true,"exceptions":["a\nb"]})",
         "Invalid proxy exception: a\nb"},
        {"exception like an option", R"({"command":"setSystemProxy","enabled":true,"exceptions":["--x"]})",
         "Invalid proxy exception: --x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected reply goes through the same serializer as the real one. In the line feed
        // case the raw request holds the JSON escape `\n` while the message holds a real line
        // feed, and toJson escapes it again on both sides.
        EXPECT_EQ(toJson(helper.requestJson(c.request)),
                  toJson(JsonValue(JsonValue::Object{{"success", false}, {"message", c.message}})));
    }
    // A refused value must be caught before the first tool runs, otherwise part of the settings
    // would already have changed.
    EXPECT_TRUE(helper.toolCalls().empty());
}

TEST_F(HelperProxyTest, RunsTheToolAsTheRequestingUserInTheirSession) {
    if (!HelperHarness::canSwitchUsers())
        GTEST_SKIP() << "needs root to act as another user";
    helper.writeFile("users", "65534\n");
    ASSERT_TRUE(helper.start());
    const JsonValue reply = helper.requestJsonAs(
        kOtherUid, kOtherGid, R"({"command":"setSystemProxy","enabled":false})",
        {"XDG_CURRENT_DESKTOP=GNOME", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus", "SECRET=x"});
    EXPECT_EQ(reply.stringMember("message"), "Proxy disabled");
    // The uid in the logged line proves that the tool ran as the requesting user and not as root.
    EXPECT_EQ(helper.toolCalls(),
              std::vector<std::string>{"gsettings@65534|set|org.gnome.system.proxy|mode|'none'"});
    const std::string env = helper.readFile("env.log");
    EXPECT_NE(env.find("DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus\n"), std::string::npos);
    // The request did not carry XDG_RUNTIME_DIR, so the helper has to add it for the tool itself.
    EXPECT_NE(env.find("XDG_RUNTIME_DIR=" + helper.runtimeDir() + "\n"), std::string::npos);
    EXPECT_EQ(env.find("SECRET="), std::string::npos) << "only desktop session variables are passed on";
}
