// Commands sent to fakecore change what it answers afterwards.
#include "FakeCoreFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSet>
#include <QThread>

using namespace tarnwick::fakecore;
using namespace tarnwick::fakecore::test;

namespace {

// Percent-encoded already, so it can be joined into a query string as it stands.
const std::string kTestUrl = "https%3A%2F%2Fwww.gstatic.com%2Fgenerate_204";

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FakeCoreActions : public FakeCoreFixture {};

} // namespace

// Selections are made in two groups, one of them holding another group, and read back before and
// after a reload.
TEST_F(FakeCoreActions, SelectionSticksAcrossReadsAndReloads) {
    startCore();
    EXPECT_EQ(call("PUT", "/proxies/Proxy", R"({"name":"jp-01"})").status, 204);
    EXPECT_EQ(getJson("/proxies/Proxy").value("now").toString(), "jp-01");
    // The same group read through the other endpoint has to agree with /proxies.
    EXPECT_EQ(getJson("/group/Proxy").value("now").toString(), "jp-01");
    EXPECT_EQ(call("PUT", "/proxies/GLOBAL", R"({"name":"Proxy"})").status, 204);
    EXPECT_EQ(getJson("/proxies/GLOBAL").value("now").toString(), "Proxy");

    // The path comes from the fixture because the core wants an absolute one; a relative path is
    // refused, as ReloadErrorsUseTheCoreTexts checks.
    const RawReply reload = call("PUT", "/configs?force=true",
                                 R"({"path":")" + core->configPath().toStdString() + R"(","payload":""})");
    EXPECT_EQ(reload.status, 204);
    EXPECT_EQ(getJson("/proxies/Proxy").value("now").toString(), "jp-01");
    EXPECT_EQ(getJson("/proxies/GLOBAL").value("now").toString(), "Proxy");
}

TEST_F(FakeCoreActions, SelectionErrorsUseTheCoreTexts) {
    startCore();
    struct Case {
        const char* name;
        const char* target;
        const char* body;
        int status;
        const char* message;
    };
    // Balance is a group, yet it is refused with the same text as the plain proxy hk-01. A name
    // outside the group is a 400, while an unknown group in the path is a 404.
    const Case cases[] = {
        {"plain proxy", "/proxies/hk-01", R"({"name":"jp-01"})", 400, "Must be a Selector"},
        {"load balancer", "/proxies/Balance", R"({"name":"jp-01"})", 400, "Must be a Selector"},
        {"not a member", "/proxies/Proxy", R"({"name":"nope"})", 400,
         "Selector update error: proxy not exist"},
        {"bad json", "/proxies/Proxy", "{name", 400, "Body invalid"},
        {"empty body", "/proxies/Proxy", "", 400, "Body invalid"},
        {"unknown group", "/proxies/Nope", R"({"name":"jp-01"})", 404, "Resource not found"},
    };
    for (const auto& c : cases) {
        // The rows share the same checks, so the trace is what names the failing one.
        SCOPED_TRACE(c.name);
        const RawReply r = call("PUT", c.target, c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(message(r), c.message);
    }
    // None of the refused requests moved the selection, not even those with a well-formed body.
    EXPECT_EQ(getJson("/proxies/Proxy").value("now").toString(), "Auto");
}

// On this group a PUT pins a member: `fixed` holds the pin and `now` follows it, until a DELETE
// clears the pin.
TEST_F(FakeCoreActions, UrlTestPinAndUnpin) {
    startCore();
    EXPECT_EQ(call("PUT", "/proxies/Auto", R"({"name":"jp-01"})").status, 204);
    QJsonObject autoGroup = getJson("/proxies/Auto");
    EXPECT_EQ(autoGroup.value("fixed").toString(), "jp-01");
    EXPECT_EQ(autoGroup.value("now").toString(), "jp-01");
    EXPECT_EQ(call("DELETE", "/proxies/Auto").status, 204);
    EXPECT_EQ(getJson("/proxies/Auto").value("fixed").toString(), "");
    // Proxy is a Selector, which has no pin to clear, so the DELETE is refused.
    EXPECT_EQ(message(call("DELETE", "/proxies/Proxy")), "Body invalid");
}

TEST_F(FakeCoreActions, ModePatchShowsInConfigs) {
    startCore();
    // Sent with a capital and read back in lower case: the mode is accepted in either spelling and
    // reported in one.
    EXPECT_EQ(call("PATCH", "/configs", R"({"mode":"Global"})").status, 204);
    EXPECT_EQ(getJson("/configs").value("mode").toString(), "global");
    // Two fields in one patch, both of which have to take effect.
    EXPECT_EQ(call("PATCH", "/configs", R"({"mode":"direct","log-level":"error"})").status, 204);
    QJsonObject c = getJson("/configs");
    EXPECT_EQ(c.value("mode").toString(), "direct");
    EXPECT_EQ(c.value("log-level").toString(), "error");

    // A bad value anywhere applies nothing.
    for (const char* body : {R"({"mode":"rule","log-level":"warn"})", R"({"mode":"fast"})", R"({"mode":1})",
                             R"({"mode":"rule","lan-allowed-ips":["not-a-cidr"]})", "", "[]"}) {
        SCOPED_TRACE(body);
        const RawReply r = call("PATCH", "/configs", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(message(r), "Body invalid");
    }
    // Two of the refused bodies carried the valid mode "rule" beside a bad field, so a core that
    // applied fields one by one would show "rule" here.
    EXPECT_EQ(getJson("/configs").value("mode").toString(), "direct");
}

TEST_F(FakeCoreActions, DelayTestsAnswerAndRecordHistory) {
    // jp-01 is made dead so that its delay test times out while hk-01 still answers.
    startCore(kProfile, {{"FAKECORE_DEAD_PROXIES", "jp-01"}});
    const RawReply ok = get("/proxies/hk-01/delay?url=" + kTestUrl + "&timeout=5000");
    // Stops here on failure, because the body is parsed next; the body is printed since it holds
    // the core's message.
    ASSERT_EQ(ok.status, 200) << ok.body;
    const int delay = json(ok).value("delay").toInt();
    EXPECT_GT(delay, 0);
    EXPECT_LE(delay, 5000);
    const QJsonArray history = getJson("/proxies/hk-01").value("history").toArray();
    // The core is freshly started, so the one delay test above accounts for the one entry. The
    // assertion also guards at(0).
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.at(0).toObject().value("delay").toInt(), delay);

    struct Case {
        const char* name;
        std::string target;
        int status;
        const char* message;
    };
    // A missing or malformed parameter is a 400, a test that ran out of time a 504, one that
    // failed in another way a 503, and an unknown proxy a 404. A timeout of -1 is still a valid
    // number, so it gives a 504, whereas 32768 is one more than a signed 16-bit value holds and
    // gives a 400.
    const Case cases[] = {
        {"dead proxy", "/proxies/jp-01/delay?url=" + kTestUrl + "&timeout=300", 504, "Timeout"},
        {"negative timeout", "/proxies/hk-01/delay?url=" + kTestUrl + "&timeout=-1", 504, "Timeout"},
        {"missing timeout", "/proxies/hk-01/delay?url=" + kTestUrl, 400, "Body invalid"},
        {"timeout beyond 16 bits", "/proxies/hk-01/delay?url=" + kTestUrl + "&timeout=32768", 400,
         "Body invalid"},
        {"bad expected", "/proxies/hk-01/delay?url=" + kTestUrl + "&timeout=500&expected=abc", 400,
         "Body invalid"},
        {"empty url", "/proxies/hk-01/delay?url=&timeout=500", 503, "An error occurred in the delay test"},
        {"reject", "/proxies/REJECT/delay?url=" + kTestUrl + "&timeout=500", 503,
         "An error occurred in the delay test"},
        {"unknown proxy", "/proxies/none/delay?url=" + kTestUrl + "&timeout=500", 404, "Resource not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawReply r = get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(message(r), c.message);
    }
    // A failed test leaves its mark too: `alive` turns false and the newest history entry has a
    // delay of 0.
    const QJsonObject jp = getJson("/proxies/jp-01");
    EXPECT_FALSE(jp.value("alive").toBool());
    EXPECT_EQ(jp.value("history").toArray().last().toObject().value("delay").toInt(), 0);
}

TEST_F(FakeCoreActions, GroupDelayListsOnlyAnsweringMembersAndUnpins) {
    startCore(kProfile, {{"FAKECORE_DEAD_PROXIES", "jp-01"}});
    // Pins the dead member on purpose, so that the checks below can tell whether the group test
    // removed the pin.
    ASSERT_EQ(call("PUT", "/proxies/Auto", R"({"name":"jp-01"})").status, 204);
    const QJsonObject delays = getJson("/group/Auto/delay?url=" + kTestUrl + "&timeout=300");
    // The dead jp-01 is left out altogether rather than listed with a delay of 0.
    EXPECT_EQ(delays.keys(), QStringList{"hk-01"});
    EXPECT_GT(delays.value("hk-01").toInt(), 0);
    // With the pin gone, `now` moves from jp-01 to hk-01, the member that answered.
    const QJsonObject autoGroup = getJson("/proxies/Auto");
    EXPECT_EQ(autoGroup.value("fixed").toString(), "");
    EXPECT_EQ(autoGroup.value("now").toString(), "hk-01");

    // No member can pass without a URL, and the group reports that as a 504, where the same
    // request for a single proxy gives a 503.
    const RawReply none = get("/group/Backup/delay?url=&timeout=300");
    EXPECT_EQ(none.status, 504);
    EXPECT_EQ(message(none), "get delay: all proxies timeout");
    EXPECT_EQ(message(get("/group/Auto/delay?url=" + kTestUrl)), "Body invalid");
}

// Puts one HTTP and one file provider beside the compatible ones, follows their nodes into a
// group, and then checks and updates a provider through its own endpoints.
TEST_F(FakeCoreActions, ProvidersListCompatibleAndRealProviders) {
    ::tarnwick::test::TempDir::writeFile(
        dir.filePath("core/providers/local.yaml"),
        "proxies:\n  - {name: local-1, type: ss, server: 4.4.4.4, port: 1}\n");
    // A copy, so the edits below do not reach the profile the other tests use.
    QByteArray profile = kProfile;
    profile += "proxy-providers:\n"
               "  sub: {type: http, url: 'https://sub.example/list', health-check: {enable: true, url: "
               "'https://www.gstatic.com/generate_204'}}\n"
               "  local: {type: file, path: providers/local.yaml}\n";
    // This has to match the line in kProfile to the letter. Otherwise nothing is replaced, Backup
    // keeps its old members and the check of its list below fails.
    profile.replace("- {name: Backup, type: fallback, proxies: [jp-01, hk-01]}",
                    "- {name: Backup, type: fallback, proxies: [jp-01], use: [sub, local]}");
    // Sets how many nodes the HTTP provider gets; with 2 they are "sub 01" and "sub 02".
    startCore(profile, {{"FAKECORE_PROVIDER_NODES", "2"}});

    const QJsonObject providers = getJson("/providers/proxies").value("providers").toObject();
    EXPECT_EQ(providers.value("default").toObject().value("vehicleType").toString(), "Compatible");
    // The year 1 time means that no update took place; `sub`, checked below, has to show another
    // one.
    EXPECT_EQ(providers.value("default").toObject().value("updatedAt").toString(), "0001-01-01T00:00:00Z");
    EXPECT_EQ(providers.value("Proxy").toObject().value("vehicleType").toString(), "Compatible");
    const QJsonObject sub = providers.value("sub").toObject();
    EXPECT_EQ(sub.value("type").toString(), "Proxy");
    EXPECT_EQ(sub.value("vehicleType").toString(), "HTTP");
    EXPECT_EQ(sub.value("proxies").toArray().size(), 2);
    EXPECT_NE(sub.value("updatedAt").toString(), "0001-01-01T00:00:00Z");
    const QJsonObject info = sub.value("subscriptionInfo").toObject();
    for (const char* key : {"Upload", "Download", "Total", "Expire"})
        EXPECT_GT(info.value(key).toDouble(), 0) << key;
    const QJsonObject local = providers.value("local").toObject();
    EXPECT_EQ(local.value("vehicleType").toString(), "File");
    // The traffic and expiry figures belong to the HTTP provider; the file provider must leave the
    // key out, not send it empty.
    EXPECT_FALSE(local.contains("subscriptionInfo"));
    EXPECT_EQ(local.value("proxies").toArray().at(0).toObject().value("name").toString(), "local-1");

    QStringList backup;
    for (const auto& v : getJson("/proxies/Backup").value("all").toArray())
        backup << v.toString();
    // The group's own proxies come first, then the nodes of each provider in the order of `use`.
    EXPECT_EQ(backup, (QStringList{"jp-01", "sub 01", "sub 02", "local-1"}));

    // A GET that changes state: it tests the provider's nodes, which gives "sub 01" its first
    // history entry.
    EXPECT_EQ(get("/providers/proxies/sub/healthcheck").status, 204);
    EXPECT_EQ(getJson("/proxies/sub%2001").value("history").toArray().size(), 1);
    EXPECT_EQ(call("PUT", "/providers/proxies/sub").status, 204);
    EXPECT_EQ(getJson("/providers/proxies/sub/sub%2002").value("name").toString(), "sub 02");
    // hk-01 exists, but not in this provider, so looking it up here has to fail.
    EXPECT_EQ(get("/providers/proxies/sub/hk-01").status, 404);
    EXPECT_EQ(get("/providers/proxies/none").status, 404);
}

TEST_F(FakeCoreActions, ClosingConnections) {
    // No tick while the test looks: closed connections are made up for on the next one.
    startCore(kProfile, {{"FAKECORE_CONNECTIONS", "5"}, {"FAKECORE_TICK_MS", "60000"}});
    const QJsonArray before = getJson("/connections").value("connections").toArray();
    // Also guards at(2) below.
    ASSERT_EQ(before.size(), 5);
    const std::string id = before.at(2).toObject().value("id").toString().toStdString();
    EXPECT_EQ(call("DELETE", "/connections/" + id).status, 204);
    const QJsonArray after = getJson("/connections").value("connections").toArray();
    // Exactly one has gone, and the loop then makes sure it is the one that was named.
    ASSERT_EQ(after.size(), 4);
    for (const auto& c : after)
        EXPECT_NE(c.toObject().value("id").toString().toStdString(), id);

    EXPECT_EQ(call("DELETE", "/connections").status, 204);
    const RawReply empty = get("/connections");
    // Checked in the raw text, because toArray() turns null into an empty array and would hide the
    // difference between null and [].
    EXPECT_NE(empty.body.find("\"connections\":null"), std::string::npos) << empty.body;
    EXPECT_GT(json(empty).value("downloadTotal").toDouble(), 0); // totals outlive the connections
}

// A close-all ends the connections there are, not the traffic: new ones keep coming.
TEST_F(FakeCoreActions, NewConnectionsComeAfterACloseAll) {
    // The short tick brings the replacements soon after the close-all.
    startCore(kProfile, {{"FAKECORE_CONNECTIONS", "8"}, {"FAKECORE_TICK_MS", "20"}});
    QSet<QString> closed;
    for (const auto& c : getJson("/connections").value("connections").toArray())
        closed.insert(c.toObject().value("id").toString());
    // A set drops duplicates, so a size of 8 also shows that the ids differ from one another.
    ASSERT_EQ(closed.size(), 8);
    EXPECT_EQ(call("DELETE", "/connections").status, 204);

    QJsonArray now;
    // The replacements need not come all at once, so this polls until the count is back at 8.
    // After 15 seconds the loop gives up and the assertion below reports it.
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        now = getJson("/connections").value("connections").toArray();
        if (now.size() == 8)
            break;
        QThread::msleep(20);
    }
    ASSERT_EQ(now.size(), 8);
    // The connections have to be new ones, not the closed ones listed again.
    for (const auto& c : now)
        EXPECT_FALSE(closed.contains(c.toObject().value("id").toString()));
}

TEST_F(FakeCoreActions, ReloadErrorsUseTheCoreTexts) {
    startCore();
    struct Case {
        const char* name;
        // Strings rather than literals, because some bodies and messages contain paths in the
        // test's folder.
        std::string body;
        std::string message;
    };
    const std::string missing = dir.filePath("none.yaml").toStdString();
    ::tarnwick::test::TempDir::writeFile(dir.filePath("empty.yaml"), "");
    const std::string empty = dir.filePath("empty.yaml").toStdString();
    // Each row stops the reload at a different step: the form of the path, finding the file, its
    // contents, the rules inside a payload, and the JSON itself. Rules are counted from 0, so the
    // first one is reported as rules[0].
    const Case cases[] = {
        {"relative path", R"({"path":"config.yaml"})", "path is not a absolute path"},
        {"missing file", R"({"path":")" + missing + R"("})",
         "stat " + missing + ": no such file or directory"},
        {"empty file", R"({"path":")" + empty + R"("})", "configuration file " + empty + " is empty"},
        {"bad payload", R"({"payload":"rules:\n  - MATCH,Nope\n"})",
         "rules[0] [MATCH,Nope] error: proxy [Nope] not found"},
        {"not json", "x", "Body invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawReply r = call("PUT", "/configs?force=true", c.body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(message(r), c.message);
    }
    // The running profile is untouched by the failed reloads.
    EXPECT_EQ(getJson("/proxies/Proxy").value("type").toString(), "Selector");

    // A profile sent inline replaces the whole running one: Proxy is gone afterwards, and both the
    // proxy and the mode come from the payload.
    const RawReply payload = call(
        "PUT", "/configs",
        R"({"payload":"mode: global\nproxies:\n  - {name: only, type: ss, server: 1.1.1.1, port: 1}\n"})");
    EXPECT_EQ(payload.status, 204);
    EXPECT_EQ(get("/proxies/Proxy").status, 404);
    EXPECT_EQ(getJson("/proxies/only").value("type").toString(), "Shadowsocks");
    EXPECT_EQ(getJson("/configs").value("mode").toString(), "global");
}

TEST_F(FakeCoreActions, LaterShapeAddsTotalsAndProviderNames) {
    startCore(kProfile, {{"FAKECORE_SHAPE", "later"}, {"FAKECORE_TICK_MS", "50"}});
    EXPECT_EQ(getJson("/proxies/hk-01").value("provider-name").toString(), "");
    // /traffic is a stream of samples, so the test reads a line from it instead of waiting for a
    // complete reply.
    RawHttpClient stream(socket());
    stream.send(RawHttpClient::buildRequest("GET", "/traffic"));
    const RawReply r = stream.readLines(1);
    // Under load more than one sample may have arrived.
    const QByteArray first = QByteArray::fromStdString(r.body).split('\n').first();
    const QJsonObject sample = QJsonDocument::fromJson(first).object();
    EXPECT_TRUE(sample.contains("upTotal"));
    EXPECT_TRUE(sample.contains("downTotal"));
}

TEST_F(FakeCoreActions, DnsQueryNeedsTheDnsSection) {
    QByteArray profile = kProfile;
    // Relies on this exact text, indentation included, being in kProfile. If it is not, the
    // section stays enabled and the query does not get the 500 expected here.
    profile.replace("  enable: true\n", "  enable: false\n");
    startCore(profile);
    const RawReply r = get("/dns/query?name=example.com");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(message(r), "DNS section is disabled");
}
