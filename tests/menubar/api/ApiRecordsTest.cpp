/*
 * Decodes literal JSON replies into typed records and checks the values read, the key path
 * reported on a refusal, and how much storage equal values share. A refusal is observed through
 * decodeFailure, which turns the decoder's exception into a path, so one string states the
 * expected outcome. The sharing tests compare constData() pointers, since equal text alone would
 * not show that two values use one buffer. Two kinds of state outlive a single decode: a string
 * pool that a caller passes to several replies, and the kept large-document parser, whose capacity
 * is sampled between decodes, so the order of those steps matters. Error texts, quote stripping
 * and the traffic window are covered as well.
 */
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/ConfigRecords.h"
#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/ProxyRecords.h"
#include "common/coreapi/SampleRecords.h"
#include "common/coreapi/StatusRecords.h"
#include "common/coreapi/StripQuotes.h"
#include "menubar/api/ControllerRecords.h"
#include "menubar/api/ProxyDialers.h"
#include "tests/support/ScopedLanguage.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::api;

namespace {

// The failing key path, or "" when decoding succeeds.
QString decodeFailure(const std::function<void()>& decode) {
    // Catches the decoder's own exception and nothing else, so another kind of failure escapes the
    // helper and cannot pass for a refusal at some key.
    try {
        decode();
    } catch (const json::JsonDecodeError& e) {
        // The path starts with the record's name and counts array items from zero: a bad second
        // history entry of proxy "a" gives ProxiesResponse.proxies["a"].history[1].delay.
        return e.path();
    }
    // A null QString equals an empty one in Qt, so success matches both the QString() the table
    // expects and the isEmpty() test used for the dialers.
    return {};
}

} // namespace

TEST(ApiRecords, DecodingRulesPerRecord) {
    struct Case {
        const char* name;
        std::function<void(const QByteArray&)> decode;
        const char* json;
        const char* failsAt; // nullptr: decodes
    };
    // The lambdas drop the decoded record and give functions with different return types one
    // signature, which lets a single table hold them. Here it matters only whether decoding
    // throws, and where.
    auto version = [](const QByteArray& b) { VersionResponse::fromJson(b); };
    auto traffic = [](const QByteArray& b) { TrafficResponse::fromJson(b); };
    auto memory = [](const QByteArray& b) { MemoryResponse::fromJson(b); };
    auto proxies = [](const QByteArray& b) { ProxiesResponse::fromJson(b); };
    auto groups = [](const QByteArray& b) { ProxyGroupsResponse::fromJson(b); };
    auto connections = [](const QByteArray& b) { ConnectionsResponse::fromJson(b); };
    auto config = [](const QByteArray& b) { ClashConfig::fromJson(b); };
    // Strictness differs by record, so look for the neighbouring row before loosening a rule. An
    // entry without "hidden" decodes in ProxiesResponse but is refused in ProxyGroupsResponse, and
    // a null "proxies" is accepted for groups while a missing one is refused for proxies. One bad
    // element refuses the whole reply: the second group lacking "hidden" fails at
    // proxies[1].hidden although the first is complete.
    const Case cases[] = {
        {"version as the core sends it", version, R"({"meta":true,"version":"v1.19.2"})", nullptr},
        {"version without meta", version, R"({"version":"1.10.0"})", nullptr},
        {"version missing", version, R"({"meta":true})", "VersionResponse.version"},
        {"meta as a number", version, R"({"meta":1,"version":"v"})", "VersionResponse.meta"},
        {"not JSON", version, "<html>", "VersionResponse"},
        {"traffic of an older core", traffic, R"({"up":1,"down":2})", nullptr},
        {"traffic with null totals", traffic, R"({"up":1,"down":2,"upTotal":null,"downTotal":null})",
         nullptr},
        {"traffic rate as a fraction", traffic, R"({"up":1.5,"down":2})", "TrafficResponse.up"},
        {"traffic rate as a string", traffic, R"({"up":1,"down":"2"})", "TrafficResponse.down"},
        {"memory", memory, R"({"inuse":0,"oslimit":0})", nullptr},
        {"memory without oslimit", memory, R"({"inuse":5})", "MemoryResponse.oslimit"},
        {"proxies at start-up", proxies, R"({"proxies":{}})", nullptr},
        {"proxy entry without all or hidden", proxies, R"({"proxies":{"jp":{"name":"jp","type":"Vmess"}}})",
         nullptr},
        {"proxy entry with hidden as a string", proxies,
         R"({"proxies":{"G":{"name":"G","type":"Selector","hidden":"false"}}})",
         R"(ProxiesResponse.proxies["G"].hidden)"},
        {"delay history without delay", proxies,
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":"t","delay":3},{"time":"t"}]}}})",
         R"(ProxiesResponse.proxies["a"].history[1].delay)"},
        {"delay history time as a number", proxies,
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":5,"delay":3}]}}})",
         R"(ProxiesResponse.proxies["a"].history[0].time)"},
        {"delay history time null", proxies,
         R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":null,"delay":3}]}}})",
         R"(ProxiesResponse.proxies["a"].history[0].time)"},
        {"proxies missing", proxies, R"({})", "ProxiesResponse.proxies"},
        {"groups", groups, R"({"proxies":[{"name":"G","type":"Selector","all":["a"],"hidden":false}]})",
         nullptr},
        {"groups null while the core starts", groups, R"({"proxies":null})", nullptr},
        {"group without hidden fails the reply", groups,
         R"({"proxies":[{"name":"G","type":"Selector","all":[],"hidden":false},{"name":"H","type":"Relay","all":[]}]})",
         "ProxyGroupsResponse.proxies[1].hidden"},
        {"group without all fails the reply", groups,
         R"({"proxies":[{"name":"G","type":"Selector","hidden":true}]})",
         "ProxyGroupsResponse.proxies[0].all"},
        {"group alive as a string", groups,
         R"({"proxies":[{"name":"G","type":"URLTest","all":[],"hidden":false,"alive":"yes"}]})",
         "ProxyGroupsResponse.proxies[0].alive"},
        {"connections null", connections,
         R"({"connections":null,"downloadTotal":1,"uploadTotal":2,"memory":0})", nullptr},
        {"connection with the core's metadata", connections,
         R"({"connections":[{"id":"x","metadata":{"network":"tcp","sourcePort":"51234","uid":0,"sourceGeoIP":null},
             "upload":1,"download":2,"chains":["DIRECT"],"rule":"","rulePayload":""}]})",
         nullptr},
        {"port as a number fails the reply", connections,
         R"({"connections":[{"id":"x","metadata":{"sourcePort":51234}}]})",
         "ConnectionsResponse.connections[0].metadata.sourcePort"},
        {"connection without id", connections, R"({"connections":[{"upload":1}]})",
         "ConnectionsResponse.connections[0].id"},
        {"configs as the core sends them", config,
         R"({"mixed-port":7890,"allow-lan":false,"mode":"rule","log-level":"info","authentication":null})",
         nullptr},
        {"configs with a wrong mode type", config, R"({"mode":1})", "ClashConfig.mode"},
        {"configs with a wrong log level type", config, R"({"log-level":3})", "ClashConfig.log-level"},
    };
    for (const Case& c : cases) {
        // The rows share one EXPECT line, so a failure could not be told from its neighbours
        // without the row's name in the trace.
        SCOPED_TRACE(c.name);
        // Works in both directions: a row that should fail but decodes yields an empty path, which
        // differs from failsAt, and a row that should decode but fails prints the offending path.
        EXPECT_EQ(decodeFailure([&] { c.decode(QByteArray(c.json)); }),
                  c.failsAt ? QString(c.failsAt) : QString());
    }
}

// An absent key must stay distinguishable from a zero, an empty text or an empty list. A null
// value counts as absent for the optional keys tried here.
TEST(ApiRecords, AbsentStaysAbsent) {
    // The core sends kebab-case keys; the camelCase ones win where both are present.
    const ClashConfig dashed = ClashConfig::fromJson(
        R"({"mode":"rule","mixed-port":7890,"socks-port":7891,"allow-lan":true,"log-level":"info"})");
    EXPECT_EQ(dashed.mode, QString("rule"));
    EXPECT_EQ(dashed.mixedPort, 7890);
    EXPECT_EQ(dashed.socksPort, 7891);
    EXPECT_EQ(dashed.allowLan, true);
    EXPECT_EQ(dashed.logLevel, QString("info"));
    EXPECT_EQ(ClashConfig::fromJson(R"({"mixedPort":7890})").mixedPort, 7890);
    // Both spellings carry a value, so the camelCase 1 is taken and the kebab-case 2 ignored.
    EXPECT_EQ(ClashConfig::fromJson(R"({"mixedPort":1,"mixed-port":2})").mixedPort, 1);
    // A null camelCase key does not win: it counts as absent and the kebab-case 2 is read instead.
    EXPECT_EQ(ClashConfig::fromJson(R"({"mixedPort":null,"mixed-port":2})").mixedPort, 2);
    EXPECT_FALSE(ClashConfig::fromJson(R"({"mode":"rule"})").logLevel.has_value());

    // A missing list leaves the field without a value, while [] gives a list of no items; callers
    // can tell "not sent" from "none open".
    const ConnectionsResponse none = ConnectionsResponse::fromJson(R"({"downloadTotal":5})");
    EXPECT_FALSE(none.connections.has_value());
    EXPECT_EQ(ConnectionsResponse::fromJson(R"({"connections":[]})").connections, QList<ConnectionInfo>{});

    const ProxiesResponse p = ProxiesResponse::fromJson(
        R"({"proxies":{"a":{"name":"a","type":"Http","dialerProxy":"x","hidden":null},
                       "b":{"name":"b","type":"Http","dialer-proxy":"y","history":[]}}})");
    // Unlike the config keys above, a proxy entry is read only by its kebab-case "dialer-proxy":
    // the camelCase "x" is ignored for "a", and "y" is taken for "b".
    EXPECT_FALSE(p.proxies["a"].dialerProxy.has_value());
    EXPECT_FALSE(p.proxies["a"].hidden.has_value());
    EXPECT_FALSE(p.proxies["a"].all.has_value());
    EXPECT_EQ(p.proxies["b"].dialerProxy, QString("y"));
    EXPECT_EQ(p.proxies["b"].history, QList<DelayHistory>{});

    // The rate is 2^53 + 1, which a double cannot hold and would round to 9007199254740992.
    // Reading it back exactly shows that integers do not pass through floating point.
    const TrafficResponse t = TrafficResponse::fromJson(R"({"up":9007199254740993,"down":0,"downTotal":7})");
    EXPECT_EQ(t.up, 9007199254740993LL);
    // The two totals are optional independently of each other: downTotal arrives here without
    // upTotal.
    EXPECT_FALSE(t.upTotal.has_value());
    EXPECT_EQ(t.downTotal, 7);
}

// Shown in the user's language (the Chinese texts are the shipped ones), logged in English.
TEST(ClashAPIErrorTest, DescriptionsAndCategories) {
    // The error is stored as a factory, not as a finished object, so that each one is built while
    // the language under test is in force.
    struct Case {
        const char* name;
        std::function<ClashAPIError()> make;
        const char* chinese;
        const char* english;
        ErrorCategory category;
    };
    // Details are treated differently by kind: socketError appends its detail untranslated in both
    // languages, httpError appends the status code, and the detail given to invalidResponse
    // appears in none of the compared texts.
    const Case cases[] = {
        {"http", [] { return ClashAPIError::httpError(404); }, "HTTP 错误: 404", "HTTP error: 404",
         ErrorCategory::RequestFailed},
        {"socket", [] { return ClashAPIError::socketError("Failed to connect: No such file or directory"); },
         "Socket 错误: Failed to connect: No such file or directory",
         "Socket error: Failed to connect: No such file or directory", ErrorCategory::ConnectionLost},
        {"invalid URL", [] { return ClashAPIError::invalidURL(); }, "无效的 URL", "Invalid URL",
         ErrorCategory::BadInput},
        {"invalid response", [] { return ClashAPIError::invalidResponse("detail stays out"); }, "无效的响应",
         "Invalid response", ErrorCategory::BadReply},
        {"decoding", [] { return ClashAPIError::decodingError(); }, "数据解析错误",
         "The answer could not be decoded", ErrorCategory::BadReply},
        {"connection failed", [] { return ClashAPIError::connectionFailed(); }, "连接失败",
         "Connection failed", ErrorCategory::ConnectionLost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* language : {"zh-Hans", "en"}) {
            // The object needs a name. An unnamed temporary would be destroyed at the end of its
            // own statement, before the error is made and its texts are read.
            const test::ScopedLanguage chosen(QString::fromLatin1(language));
            const ClashAPIError error = c.make();
            // Wrapping in QByteArray compares the characters; comparing the two const char
            // pointers directly would compare addresses.
            const char* shown = QByteArray(language) == "en" ? c.english : c.chinese;
            EXPECT_EQ(error.text(), QString::fromUtf8(shown));
            EXPECT_STREQ(error.what(), shown);
            // Expected to be English in both rounds, including the one where text() and what() are
            // Chinese.
            EXPECT_EQ(error.logText(), c.english);
            EXPECT_EQ(error.category(), c.category);
        }
    }
    EXPECT_EQ(ClashAPIError::httpError(404).statusCode(), 404);
    EXPECT_EQ(ClashAPIError::httpError(404).errorCase(), ClashAPIError::Case::httpError);
}

TEST(StripQuotes, Table) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    };
    // The rows fix an order: a pair of single quotes goes first, then a pair of double quotes,
    // each at most once. So '"HK"' loses both layers, while "'HK'" loses only the outer one. A
    // pair needs two characters, which is why a lone quote stays. In the last row the text ends in
    // the accent U+0301, not in the quote before it.
    const Case cases[] = {
        {"single quotes", "'HK 01'", "HK 01"},
        {"double quotes", "\"HK 01\"", "HK 01"},
        {"double inside single: both go", "'\"HK\"'", "HK"},
        {"single inside double: only the double", "\"'HK'\"", "'HK'"},
        {"lone single quote", "'", "'"},
        {"two single quotes", "''", ""},
        {"two double quotes", "\"\"", ""},
        {"quote at one end only", "'HK", "'HK"},
        {"mixed quote kinds", "'HK\"", "'HK\""},
        {"empty", "", ""},
        {"inner quotes stay", "'a'b'", "a'b"},
        {"non-ASCII inside", "'香港'", "香港"},
        {"quote with a combining mark is not a quote", "'HK'\u0301", "'HK'\u0301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stripQuotes(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
    }
}

// The window has a fixed length: appending drops the oldest point and adds the newest at the end,
// for upload and download together.
TEST(TrafficHistoryTest, AppendSlidesBothLists) {
    TrafficHistory h;
    ASSERT_EQ(h.uploadPoints.size(), 60);
    h.append(5, 7);
    EXPECT_EQ(h.uploadPoints.size(), 60);
    EXPECT_EQ(h.downloadPoints.size(), 60);
    EXPECT_EQ(h.uploadPoints.last(), 5);
    EXPECT_EQ(h.downloadPoints.last(), 7);
    // After one append the window holds 59 zeros and the 5, so the oldest point is still a zero.
    EXPECT_EQ(h.uploadPoints.first(), 0);
    // Sixty appends replace the full window: after 59 of them the 5 would be first, and the 60th
    // pushes it out. The downloads are negated so that swapped lists would show.
    for (qint64 i = 1; i <= 60; ++i)
        h.append(i, -i);
    EXPECT_EQ(h.uploadPoints.first(), 1); // the 5 has slid out
    EXPECT_EQ(h.downloadPoints.first(), -1);
    EXPECT_EQ(h.uploadPoints.last(), 60);

    // With empty lists there is no oldest point to drop, so the append only adds and the upload
    // list grows to one item.
    TrafficHistory empty{{}, {}};
    empty.append(3, 4); // must not crash
    EXPECT_EQ(empty.uploadPoints, QList<qint64>{3});
}

// Member names repeat across a large reply thousands of times: each distinct text is decoded
// once and shared, and every value still reads back exactly.
TEST(ApiRecords, LargeRepliesShareEqualTexts) {
    QByteArray members;
    for (int i = 0; i < 3000; ++i)
        members += (i ? "," : "") + QByteArray("\"n") + QByteArray::number(i) + "\"";
    const QByteArray body = R"({"proxies":[{"name":"A","type":"Selector","all":[)" + members +
                            R"(],"hidden":false},{"name":"B","type":"Selector","all":[)" + members +
                            R"(,"\u0041"],"hidden":false}]})";
    const ProxyGroupsResponse r = ProxyGroupsResponse::fromJson(body);
    ASSERT_TRUE(r.proxies.has_value());
    // Read through const references, and with constData(), because non-const access to an
    // implicitly shared QList may detach it and change the pointers being compared.
    const QList<QString>& a = r.proxies->at(0).all;
    const QList<QString>& b = r.proxies->at(1).all;
    // Sizes are asserted, not merely expected, because the loop indexes both lists up to 2999 and
    // a shorter list would be read out of range.
    ASSERT_EQ(a.size(), 3000);
    ASSERT_EQ(b.size(), 3001);
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(a[i], "n" + QString::number(i));
        ASSERT_EQ(a[i].constData(), b[i].constData()) << "one buffer per distinct text";
    }
    // The escape decodes to "A" and shares its buffer with the first group's name, so sharing goes
    // by the decoded text and reaches across different keys.
    EXPECT_EQ(b.last(), "A");
    EXPECT_EQ(b.last().constData(), r.proxies->at(0).name.constData()) << "escapes are resolved first";
}

// "/group" and then "/proxies" read through one pool, as the client reads them: a member list
// met again (in either reply) is the same list, the texts stay right after the first reply's
// parser buffer is reused for the second, and the strict rules still hold inside long lists.
TEST(ApiRecords, OnePoolSharesEqualMemberListsAcrossReplies) {
    // Writes a JSON array of numbered names. With count 20 it runs from n0 to n19, or from n19
    // down to n0 when reversed.
    const auto list = [](const char* prefix, int count, bool reversed = false) {
        QByteArray out;
        for (int i = 0; i < count; ++i) {
            const int n = reversed ? count - 1 - i : i;
            out += (i ? "," : "") + QByteArray("\"") + prefix + QByteArray::number(n) + "\"";
        }
        return "[" + out + "]";
    };
    const auto group = [](const char* name, const QByteArray& members) {
        return R"({"name":")" + QByteArray(name) + R"(","type":"Selector","all":)" + members +
               R"(,"hidden":false})";
    };
    // Handed to both replies, so its lookups must still hold once the parser has overwritten the
    // first reply's text.
    fastjson::StringPool pool(fastjson::StringPool::Keys::copied);
    const ProxyGroupsResponse groups = ProxyGroupsResponse::fromJson(
        R"({"proxies":[)" + group("A", list("n", 20)) + "," + group("B", list("n", 20)) + "," +
            group("C", list("n", 20, true)) + "," + group("D", list("n", 3)) + "," +
            group("E", list("n", 3)) + "]}",
        pool);
    const QList<ProxyGroupNode>& g = *groups.proxies;
    ASSERT_EQ(g.size(), 5);
    EXPECT_EQ(g[0].all.constData(), g[1].all.constData()) << "equal lists are one list";
    // Group C has the same twenty names in reverse: the list is a separate one, yet its first
    // text, n19, is the very buffer that ends group A's list.
    EXPECT_NE(g[0].all.constData(), g[2].all.constData()) << "another order is another list";
    EXPECT_EQ(g[2].all.first(), "n19");
    EXPECT_EQ(g[2].all.first().constData(), g[0].all.last().constData()) << "its texts are shared";
    // Three items are too few for a shared list and twenty are enough; the exact limit between
    // them is not fixed here. The contents must be equal either way.
    EXPECT_NE(g[3].all.constData(), g[4].all.constData()) << "short lists are built item by item";
    EXPECT_EQ(g[3].all, g[4].all);

    // Names of the same lengths as the first reply's, at the same places in the parser's buffer.
    const ProxiesResponse proxies = ProxiesResponse::fromJson(
        R"({"proxies":{"A":{"name":"A","type":"Selector","all":)" + list("n", 20) +
            R"(},"m":{"name":"m","type":"Selector","all":)" + list("m", 20) + R"(}}})",
        pool);
    ASSERT_EQ(proxies.proxies.size(), 2);
    // A const map's [] hands back a copy: keep the records, not references into temporaries.
    const ProxyNode a = proxies.proxies.value("A");
    const ProxyNode mNode = proxies.proxies.value("m");
    // Both lists are optional and dereferenced below, so the test has to stop here if either is
    // absent.
    ASSERT_TRUE(a.all && mNode.all);
    EXPECT_EQ(a.all->constData(), g[0].all.constData()) << "the list of /group again";
    const QList<QString>& m = *mNode.all;
    // A pool still looking at the old buffer could take m0 for n0, as both have the same length
    // and position; each text is therefore compared.
    ASSERT_EQ(m.size(), 20);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(m[i], "m" + QString::number(i));

    // Turns the eighteenth item into a bare number in a list the pool otherwise knows. A match
    // with the stored list must not bypass the type check, and the path has to name index 17.
    QByteArray wrong = list("n", 20);
    wrong.replace("\"n17\"", "17");
    EXPECT_EQ(decodeFailure(
                  [&] { ProxyGroupsResponse::fromJson(R"({"proxies":[)" + group("A", wrong) + "]}", pool); }),
              "ProxyGroupsResponse.proxies[0].all[17]");
}

// Every large reply ("/connections" every second, "/group" and "/proxies" now and then) goes
// through the one large-document parser kept between replies; each reply is read whole.
TEST(ApiRecords, LargeRepliesShareTheKeptParser) {
    const auto connections = [](int count) {
        QByteArray body = R"({"connections":[)";
        for (int i = 0; i < count; ++i)
            body += (i ? "," : "") + QByteArray(R"({"id":"c)") + QByteArray::number(i) +
                    R"(","chains":["DIRECT"],"upload":1,"download":2})";
        return body + "]}";
    };
    // An entry takes about 60 bytes, so 20000 of them make roughly 1.19 million, enough to pass
    // the limit asserted next. Shortening the entries or lowering the count could send the reply
    // down the other route.
    const QByteArray large = connections(20000); // above 1 MiB
    ASSERT_GT(large.size(), kThreadParserDocumentsUpTo);
    ASSERT_EQ(ConnectionsResponse::fromJson(large).connections->size(), 20000);
    // The parser is shared state that earlier decodes in the same process may have enlarged, so
    // the capacity is only required to be at least the reply's size, and later checks compare
    // against this sample.
    const size_t kept = DomParserLease::sharedCapacity();
    EXPECT_GE(kept, size_t(large.size()));
    const ConnectionsResponse smaller = ConnectionsResponse::fromJson(connections(10));
    ASSERT_EQ(smaller.connections->size(), 10);
    // Ten entries end at c9; anything left over from the large reply would show as a different
    // count or a later id.
    EXPECT_EQ(smaller.connections->last().id, "c9");
    EXPECT_EQ(DomParserLease::sharedCapacity(), kept) << "a small reply leaves the large parser as it is";

    // These members come to about 1.29 million bytes, slightly more than the first reply, and the
    // capacity is still expected to be unchanged at the end. Keep the sizes close when changing
    // the counts.
    QByteArray members;
    for (int i = 0; i < 100000; ++i)
        members += (i ? "," : "") + QByteArray("\"node ") + QByteArray::number(i) + "\"";
    const QByteArray groups =
        R"({"proxies":[{"name":"A","type":"Selector","all":[)" + members + R"(],"hidden":false}]})";
    ASSERT_GT(groups.size(), kThreadParserDocumentsUpTo);
    const ProxyGroupsResponse decoded = ProxyGroupsResponse::fromJson(groups);
    ASSERT_EQ(decoded.proxies->at(0).all.size(), 100000);
    EXPECT_EQ(decoded.proxies->at(0).all.last(), "node 99999");
    // Returning to connections after a groups reply, first with fewer entries and then with the
    // full 20000, checks that the reused parser carries over neither the length nor the content of
    // the previous document.
    EXPECT_EQ(ConnectionsResponse::fromJson(connections(19000)).connections->size(), 19000);
    EXPECT_EQ(ConnectionsResponse::fromJson(large).connections->last().id, "c19999");
    EXPECT_EQ(DomParserLease::sharedCapacity(), kept) << "replies of about the same size reuse its buffers";
}

// The statistics' dialer list read entry by entry is the one the whole decoded map gives, and a
// reply the map refuses is refused at the same key.
TEST(ApiRecords, DialersReadEntryByEntryMatchTheDecodedMap) {
    // Mixes accepted and refused replies. Some faults lie in keys that a dialer list does not
    // need, such as a history entry without "delay", so the entry-by-entry reader has to check
    // those too.
    const char* const bodies[] = {
        R"({"proxies":{}})",
        R"({"proxies":{"a":{"name":"a","type":"Http","dialer-proxy":"b"},"b":{"name":"b","type":"Http"}}})",
        R"({"proxies":{"a":{"name":"a","type":"Http","dialer-proxy":""},"G":{"name":"G","type":"Selector","all":["a"]}}})",
        // A key listed twice counts as its last entry, either way round.
        R"({"proxies":{"a":{"name":"a","type":"Http","dialer-proxy":"b"},"a":{"name":"a","type":"Http"}}})",
        R"({"proxies":{"a":{"name":"a","type":"Http"},"a":{"name":"a","type":"Http","dialer-proxy":"b"}}})",
        R"({"proxies":{"a":{"name":"a","type":"Http","dialer-proxy":null}}})",
        R"({"proxies":{"a":{"name":"a","type":"Http","dialer-proxy":5}}})",
        R"({"proxies":{"a":{"name":"a","type":"Http","history":[{"time":"t"}]}}})",
        R"({"proxies":{"a":{"type":"Http"}}})",
        R"({"proxies":[]})",
        "{}",
        "<html>",
    };
    for (const char* body : bodies) {
        // The map's outcome is the reference, so no path is written out here. For "{}" it is
        // ProxiesResponse.proxies, which means the dialer reader must report under that record's
        // name and not its own.
        const QString mapFailure = decodeFailure([&] { ProxiesResponse::fromJson(body); });
        EXPECT_EQ(decodeFailure([&] { ProxyDialers::fromJson(body); }), mapFailure) << body;
        // A refused reply has no lists to compare, and decoding it again below, outside
        // decodeFailure, would throw out of the test.
        if (!mapFailure.isEmpty())
            continue;
        // Both sides decode the same body afresh. For a key listed twice the reader must let the
        // later entry replace the earlier one: when only the first "a" names the dialer "b", that
        // dialer must not remain.
        const ProxyDialers expected = ProxyDialers::of(ProxiesResponse::fromJson(body));
        const ProxyDialers read = ProxyDialers::fromJson(body);
        EXPECT_EQ(read.names, expected.names) << body;
        EXPECT_EQ(read.dialed, expected.dialed) << body;
    }
}
