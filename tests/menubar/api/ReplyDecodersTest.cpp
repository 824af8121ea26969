/*
 * Turns raw core replies into figures and pins the edge cases: which sample of a line-by-line body
 * is picked, which providers have subscription figures, and how connections are counted. The
 * sample and count tests are tables of a body and its expected result, each run under its case's
 * name. The last tests run the count and the full record decoder over the same bytes, so a change
 * to one of them has to keep the two in agreement.
 */
#include "menubar/api/ReplyDecoders.h"
#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/SampleReplies.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;

TEST(ReplyDecodersTest, TrafficSampleChoice) {
    struct Case {
        const char* name;
        QByteArray body;
        TrafficResponse expected;
    };
    // One non-zero direction is enough to make a sample live: up 3 with down 0 wins over the zero
    // line before it. In the second case upTotal 1 tells the two zero samples apart, so the
    // expected value shows that the first was kept.
    const Case cases[] = {
        {"a zero sample then a live one: the live one",
         "{\"up\":0,\"down\":0}\n{\"up\":3,\"down\":0}\n",
         {3, 0}},
        {"two zero samples: the first",
         "{\"up\":0,\"down\":0,\"upTotal\":1}\n{\"up\":0,\"down\":0}\n",
         {0, 0, 1, std::nullopt}},
        {"blank lines and padding are skipped", "\n  \t\n\t{\"up\":0,\"down\":9}  \n", {0, 9}},
        {"an undecodable line is passed over", "{\"up\":\"x\"}\n{\"up\":0,\"down\":4}\n", {0, 4}},
        {"one object without a line feed", "{\"up\":1,\"down\":2}", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pickTrafficSample(c.body), c.expected);
    }
    // Neither a line nor the whole body decodes: the whole body's error.
    EXPECT_THROW(pickTrafficSample("{\"down\":1}\n{\"up\":1}\n"), json::JsonDecodeError);
    // An empty body has no sample to fall back to, so it throws instead of giving zeros, and a
    // caller has to be ready for that.
    EXPECT_THROW(pickTrafficSample(""), json::JsonDecodeError);
}

TEST(ReplyDecodersTest, MemorySampleChoice) {
    struct Case {
        const char* name;
        QByteArray body;
        MemoryResponse expected;
    };
    // Either figure above zero makes a sample count: 5000 in use with no limit is taken, and so is
    // 0 in use with a limit of 7. The -1 does not, so the last case goes on to its second line.
    const Case cases[] = {
        {"the core's zero first sample is passed over",
         "{\"inuse\":0,\"oslimit\":0}\n{\"inuse\":5000,\"oslimit\":0}\n",
         {5000, 0}},
        // Two all-zero samples would fail as one body; they fall back to the first, as traffic does.
        {"two all-zero samples: the first",
         "{\"inuse\":0,\"oslimit\":0}\n{\"inuse\":0,\"oslimit\":0}\n",
         {0, 0}},
        {"one all-zero sample", "{\"inuse\":0,\"oslimit\":0}\n", {0, 0}},
        {"a negative figure is not memory in use",
         "{\"inuse\":-1,\"oslimit\":0}\n{\"inuse\":0,\"oslimit\":7}\n",
         {0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pickMemorySample(c.body), c.expected);
    }
}

TEST(ReplyDecodersTest, Providers) {
    const QList<ProviderSubscriptionInfo> providers =
        subscriptionFigures(ProxyProvidersResponse::fromJsonWithoutNodes(R"({"providers":{
        "b":{"name":"b","type":"Proxy","vehicleType":"HTTP","subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4}},
        "a":{"name":"renamed","type":"Proxy","vehicleType":"HTTP","subscriptionInfo":{"Upload":5,"Download":6,"Total":7,"Expire":8,"providerName":"x"}},
        "c":{"name":"c","type":"Proxy","vehicleType":"File","subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4}},
        "d":{"name":"d","type":"Proxy","vehicleType":"http","subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4}},
        "e":{"name":"e","type":"Proxy","vehicleType":"HTTP"}}})"));
    // Only b and a are left. c is a file, d fails because vehicleType is compared with its case
    // ("http" is not "HTTP"), and e has no subscriptionInfo.
    ASSERT_EQ(providers.size(), 2);
    // The name is the key in the providers object, a, not the name member "renamed" nor the
    // providerName inside the figures. The reply has b first, yet a comes first in the list.
    EXPECT_EQ(providers[0], (ProviderSubscriptionInfo{5, 6, 7, 8, 0, QString("a")}));
    EXPECT_EQ(providers[1], (ProviderSubscriptionInfo{1, 2, 3, 4, 0, QString("b")}));
    // A null providers member is an empty list, not a decoding error.
    EXPECT_TRUE(
        subscriptionFigures(ProxyProvidersResponse::fromJsonWithoutNodes(R"({"providers":null})")).isEmpty());
}

TEST(ReplyDecodersTest, ConnectionStatsWithoutRecords) {
    struct Case {
        const char* name;
        QByteArray body;
        ConnectionStats expected;
    };
    // Bad input never throws here. A member of the wrong kind gives 0 for itself alone, so
    // uploadTotal 2 survives a connections object, and one bad element makes the count 0 rather
    // than 1. A body that is cut short gives zeros throughout, even for the downloadTotal 5 that
    // stands before the cut. At the limits, 9223372036854775808 is one more than a qint64 holds,
    // while its negative is the smallest value that fits and is kept.
    const Case cases[] = {
        {"as the core sends it",
         R"({"downloadTotal":123456789012,"uploadTotal":7,"connections":[{"id":"a"},{"id":"b","metadata":{"sourcePort":1}}],"memory":0})",
         {2, 123456789012, 7}},
        {"no connections member", R"({"downloadTotal":5,"uploadTotal":6})", {0, 5, 6}},
        {"connections null", R"({"connections":null,"downloadTotal":5})", {0, 5, 0}},
        {"an element that is not an object", R"({"connections":[{},1],"uploadTotal":2})", {0, 0, 2}},
        {"connections of another type", R"({"connections":{"a":{}},"uploadTotal":2})", {0, 0, 2}},
        {"whole numbers written as decimals count",
         R"({"downloadTotal":5.0,"uploadTotal":1e3})",
         {0, 5, 1000}},
        {"fractions, strings and overflow give 0",
         R"({"downloadTotal":1.5,"uploadTotal":"7","connections":[]})",
         {0, 0, 0}},
        {"beyond 64 bits gives 0",
         R"({"downloadTotal":9223372036854775808,"uploadTotal":-9223372036854775808})",
         {0, 0, std::numeric_limits<qint64>::min()}},
        {"not JSON", "<html>", {0, 0, 0}},
        {"an array at the top", "[1,2]", {0, 0, 0}},
        {"cut short", R"({"downloadTotal":5,"connections":[{"id":)", {0, 0, 0}},
        {"empty", "", {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countConnections(c.body), c.expected);
    }
}

TEST(ReplyDecodersTest, ConnectionStatsAgreeWithTheRecords) {
    QByteArray body = R"({"downloadTotal":99,"uploadTotal":98,"connections":[)";
    // A comma goes before each record but the first. The nested metadata, the escaped quotes and
    // the inner array make sure that the count has to follow the JSON structure, not just look for
    // brackets or quotes.
    for (int i = 0; i < 500; ++i) {
        body +=
            (i ? "," : "") + QByteArray(R"({"id":"c)") + QByteArray::number(i) +
            R"(","metadata":{"host":"h\u0026\"x\"","sourcePort":"1"},"upload":1,"download":2,"chains":["a"]})";
    }
    body += "]}";
    const ConnectionsResponse records = ConnectionsResponse::fromJson(body);
    const ConnectionStats stats = countConnections(body);
    ASSERT_TRUE(records.connections.has_value());
    EXPECT_EQ(stats.count, records.connections->size());
    EXPECT_EQ(stats.downloadTotal, records.downloadTotal);
    EXPECT_EQ(stats.uploadTotal, records.uploadTotal);
    EXPECT_EQ(records.connections->at(3).metadata->host, QString("h&\"x\""));
}

// Found by fuzzing (fuzz/corpus/api_connections/duplicate-members): a member named twice gave the
// count its last value and the records their first, so the two views of one reply disagreed.
TEST(ReplyDecodersTest, ConnectionStatsTakeTheFirstOfMembersNamedTwice) {
    const QByteArray body =
        R"({"uploadTotal":4,"downloadTotal":1,"connections":[{"id":"a"}],"uploadTotal":2,"downloadTotal":9,"connections":null})";
    const ConnectionsResponse records = ConnectionsResponse::fromJson(body);
    ASSERT_TRUE(records.connections.has_value());
    EXPECT_EQ(countConnections(body),
              (ConnectionStats{records.connections->size(), *records.downloadTotal, *records.uploadTotal}));
    // The comparison above would also pass if both readers took the last values. These numbers
    // rule that out: one connection and not null, 1 and not 9, 4 and not 2.
    EXPECT_EQ(countConnections(body), (ConnectionStats{1, 1, 4}));
}

// After a removal from the front, QByteArray's data start inside its allocation, and capacity()
// counts bytes before them: the padding must come from the room after the data only.
TEST(ReplyDecodersTest, PaddingIsTheRoomAfterTheData) {
    QByteArray bytes(8192, ' ');
    bytes.append(R"({"connections":[{"id":"a"}],"uploadTotal":3})");
    bytes.remove(0, 8192);
    ASSERT_GE(bytes.capacity() - bytes.size(), 8192) << "capacity() still counts the removed bytes";
    // Unlike capacity(), this counts only the bytes behind the data. It is read before the view is
    // made, so it describes the array as PaddedJson receives it.
    const qsizetype roomAfter = bytes.data_ptr().freeSpaceAtEnd();

    const PaddedJson padded(bytes);
    const simdjson::padded_string_view view = padded.view();
    EXPECT_EQ(view.size(), size_t(bytes.size()));
    // simdjson may read up to this many bytes beyond the end of the text, so the room has to be
    // there whether the view is over the array itself or over a copy.
    EXPECT_GE(view.padding(), simdjson::SIMDJSON_PADDING);
    // The bound concerns this array's allocation, so it only means something when the view points
    // into it; a copy has room of its own.
    if (view.data() == bytes.constData()) {
        EXPECT_LE(view.capacity(), size_t(bytes.size() + roomAfter)) << "never past the allocation";
    }
    EXPECT_EQ(countConnections(bytes), (ConnectionStats{1, 0, 3}));
    EXPECT_EQ(ConnectionsResponse::fromJson(bytes).uploadTotal, 3);
}
