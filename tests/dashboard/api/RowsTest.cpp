/*
 * Follows one connection from the core's JSON to the texts of a table row. A helper wraps a single
 * JSON object in a full reply and decodes it, and the row tests build a ConnectionObject from that
 * record, two speeds and sometimes a fixed time. The column tests separate a missing value from an
 * empty one, and the byte texts are compared with the shared formatter on values chosen to sit at
 * rounding limits. The last test fixes what makes two rows equal.
 */
#include "common/bytes/ByteCountText.h"
#include "common/coreapi/ConnectionRecords.h"
#include "common/json/JsonDecodeError.h"
#include "dashboard/api/ConnectionObject.h"

#include <QLocale>

#include <limits>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;

namespace {

// The object goes through the decoder of whole replies, so a bad record throws here just as it
// would in a real list.
api::ConnectionInfo connection(const QByteArray& json) {
    const api::ConnectionsResponse r = api::ConnectionsResponse::fromJson("{\"connections\":[" + json + "]}");
    return r.connections->first();
}

} // namespace

TEST(DashboardConnectionRecords, StrictRecordsWithSixteenMetadataFields) {
    // A null list is told apart from an empty one: it gives no list at all, while the totals are
    // still read.
    const api::ConnectionsResponse empty =
        api::ConnectionsResponse::fromJson(R"({"connections":null,"downloadTotal":0,"uploadTotal":0})");
    EXPECT_EQ(empty.connections, std::nullopt);
    EXPECT_EQ(empty.downloadTotal, 0);
    // The id is the only required key; the record without one at the end of this test throws.
    EXPECT_EQ(connection(R"({"id":"x"})"), (api::ConnectionInfo{"x"}));
    const api::ConnectionInfo full = connection(
        R"({"id":"x","metadata":{"network":"tcp","type":"HTTPS","sourceIP":"127.0.0.1","destinationIP":"1.2.3.4",
            "sourcePort":"5000","destinationPort":"443","host":"h","dnsMode":"normal","process":"curl",
            "processPath":"/usr/bin/curl","sniffHost":"s","remoteDestination":"r","uid":501,"inboundIP":"127.0.0.1",
            "inboundPort":"7890","inboundName":"DEFAULT-MIXED","sourceGeoIP":null,"dscp":0},"unknown":1})");
    ASSERT_TRUE(full.metadata);
    EXPECT_EQ(full.metadata->uid, 501);
    EXPECT_EQ(full.metadata->inboundName, "DEFAULT-MIXED");
    EXPECT_EQ(full.metadata->process, "curl");
    EXPECT_EQ(connection(R"({"id":"x","metadata":{"uid":null}})").metadata->uid, std::nullopt);
    // No conversion between text and number in either direction: a port must be text and a uid
    // must be a number.
    EXPECT_THROW(connection(R"({"id":"x","metadata":{"sourcePort":5000}})"), json::JsonDecodeError);
    EXPECT_THROW(connection(R"({"id":"x","metadata":{"uid":"501"}})"), json::JsonDecodeError);
    EXPECT_THROW(connection(R"({"upload":1})"), json::JsonDecodeError);
}

TEST(DashboardConnectionRows, AnIdOnlyRowShowsDashesAndZeros) {
    const QDateTime now = QDateTime::currentDateTime();
    // The time is passed in because a row without a start takes it as its start date. The start
    // text still shows a dash, so the substitute is never displayed.
    const ConnectionObject row(api::ConnectionInfo{"only"}, 0, 0, now);
    for (const QString& text : {row.host(), row.sniffHost(), row.process(), row.source(), row.destinationIP(),
                                row.type(), row.chain(), row.rule(), row.startString()})
        EXPECT_EQ(text, "-");
    // The path is the exception among the texts: when missing it is empty, not a dash.
    EXPECT_EQ(row.processPath(), "");
    EXPECT_EQ(row.download(), 0);
    EXPECT_EQ(row.downloadString(), "0 B");
    EXPECT_EQ(row.uploadString(), "0 B");
    EXPECT_EQ(row.startDate(), now);
    EXPECT_EQ(row.value(u"id"), QVariant("only"));
    // An unknown column name gives an invalid QVariant, not an error.
    EXPECT_FALSE(row.value(u"nothing").isValid());
    EXPECT_EQ(ConnectionObject::propertyNames().size(), 20);
}

TEST(DashboardConnectionRows, ColumnTexts) {
    struct Case {
        const char* name;
        QByteArray json;
        const char* column;
        const char* text;
    };
    // Missing and empty are not treated alike everywhere. An empty host falls back to the address
    // and port, with a dash for a missing address. A missing chain shows a dash but an empty one
    // shows nothing. For the destination, the remote destination comes first, then the address
    // even if empty. Chains are shown from last to first, so A, B, C reads C, B, A.
    const QList<Case> cases = {
        {"empty host: address and port",
         R"({"id":"x","metadata":{"host":"","destinationIP":"1.2.3.4","destinationPort":"443"}})", "host",
         "1.2.3.4:443"},
        {"no host, no address", R"({"id":"x","metadata":{"destinationPort":"443"}})", "host", "-:443"},
        {"chain reversed", R"({"id":"x","chains":["A","B","C"]})", "chain", "C \u2192 B \u2192 A"},
        {"empty chain", R"({"id":"x","chains":[]})", "chain", ""},
        {"rule alone", R"({"id":"x","rule":"Match","rulePayload":""})", "rule", "Match"},
        {"payload without rule", R"({"id":"x","rulePayload":"example.com"})", "rule", "- :: example.com"},
        {"empty rule", R"({"id":"x","rule":"","rulePayload":""})", "rule", "-"},
        {"empty rule with payload", R"({"id":"x","rule":"","rulePayload":"example.com"})", "rule",
         "- :: example.com"},
        {"type and network", R"({"id":"x","metadata":{"type":"HTTP","network":"tcp"}})", "type",
         "HTTP | tcp"},
        {"type, empty network", R"({"id":"x","metadata":{"type":"HTTP","network":""}})", "type", "HTTP"},
        {"network alone", R"({"id":"x","metadata":{"network":"udp"}})", "type", "- | udp"},
        {"source", R"({"id":"x","metadata":{"sourceIP":"127.0.0.1","sourcePort":"5000"}})", "source",
         "127.0.0.1:5000"},
        {"remote destination first",
         R"({"id":"x","metadata":{"remoteDestination":"r","destinationIP":"d","host":"h"}})", "destinationIP",
         "r"},
        {"then the address, even empty", R"({"id":"x","metadata":{"destinationIP":"","host":"h"}})",
         "destinationIP", ""},
        {"empty sniffed host", R"({"id":"x","metadata":{"sniffHost":""}})", "sniffHost", "-"},
        {"unparsable start", R"({"id":"x","start":"yesterday"})", "startString", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ConnectionObject row(connection(c.json), 0, 0);
        // The expected text is read as UTF-8 because the chain case contains arrows.
        EXPECT_EQ(row.value(QString::fromLatin1(c.column)).toString(), QString::fromUtf8(c.text));
    }
}

TEST(DashboardConnectionRows, StartTimesAndSpeeds) {
    // From 13:06:54 to 13:10:55 is 4 minutes and 1 second, the 241 seconds expected below.
    // Nanoseconds with an offset and a plain Z form must give the same second.
    const QDateTime now = QDateTime::fromString("2025-02-21T13:10:55Z", Qt::ISODate);
    for (const char* start : {"2025-02-21T13:06:54.123456789+00:00", "2025-02-21T13:06:54Z"}) {
        const ConnectionObject row(connection(QByteArray(R"({"id":"x","start":")") + start + "\"}"), 2048,
                                   512, now);
        EXPECT_EQ(row.startDate().toSecsSinceEpoch(), now.toSecsSinceEpoch() - 241) << start;
        EXPECT_NE(row.startString(), "-");
        // Looks only for the number of minutes, so the wording around it may change with the
        // language.
        EXPECT_TRUE(row.startString().contains("4")) << row.startString().toStdString();
        EXPECT_EQ(row.downloadSpeedString(), "2.0 KB/s");
        EXPECT_EQ(row.uploadSpeedString(), "512 B/s");
    }
}

TEST(DashboardConnectionRows, FormatBytesIgnoresTheUsersLocale) {
    const QLocale saved;
    // German writes a decimal comma, so a text made with the default locale would read "1,0 KB"
    // and fail.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        qint64 bytes;
        const char* text;
    };
    // The unit is chosen from the byte count before rounding, so 1048575 stays in KB and shows
    // 1024.0. KB and MB have one decimal, GB two. GB is the largest unit: 5 times 2^40 bytes is
    // 5120.00 GB.
    const Case cases[] = {{0, "0 B"},          {512, "512 B"},          {-5, "-5 B"},
                          {1024, "1.0 KB"},    {1536, "1.5 KB"},        {1048575, "1024.0 KB"},
                          {1048576, "1.0 MB"}, {1073741824, "1.00 GB"}, {5LL << 40, "5120.00 GB"}};
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionObject::formatBytes(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    QLocale::setDefault(saved);
}

// The texts are made by integer arithmetic; they must match the connections table's rule
// (printf's rounding of the quotient) exactly, ties (x.x5 exactly) and carries into the next
// unit included.
TEST(DashboardConnectionRows, FormatBytesRoundsAsPrintfDoes) {
    const auto reference = &tarnwick::bytes::connectionBytesText;
    QList<qint64> values;
    // A step of 7 has no factor in common with the powers of two, so the samples fall on changing
    // remainders within a KB.
    for (qint64 b = 1; b < 300000; b += 7)
        values.append(b);
    // Exact ties: bytes * scale / 2^shift ending in one half, found by the inverse of the odd
    // part of the scale modulo a power of two.
    const auto inverse = [](quint64 odd) {
        // Newton's iteration for the inverse modulo 2^64. An odd number is its own inverse modulo
        // 8, so three bits are right at the start and each pass doubles them: 3, 6, 12, 24, 48,
        // 96. Unsigned overflow is the intended modulo.
        quint64 x = odd;
        for (int i = 0; i < 6; ++i)
            x *= 2 - odd * x;
        return x;
    };
    for (const auto& [shift, scale] :
         {std::pair{10, 10}, std::pair{20, 10}, std::pair{30, 100}, std::pair{40, 100}, std::pair{50, 100}}) {
        // The number of factors of two in the scale: 10 is 2 times 5, 100 is 4 times 25. They are
        // cancelled because only an odd number has an inverse modulo a power of two.
        const int twos = scale == 10 ? 1 : 2;
        const quint64 odd = quint64(scale) >> twos;
        const quint64 period = quint64(1) << (shift - twos);
        // Solves for the smallest tie. With shift 10 and scale 10 the odd part is 5, the period
        // 512 and the target 256; the inverse of 5 is 205, and 256 times 205 modulo 512 is 256.
        // Indeed 256 * 10 / 1024 is 2.5. The next ties are 768 and 1280 bytes, the latter exactly
        // 1.25 KB.
        const quint64 first = ((quint64(1) << (shift - 1 - twos)) * inverse(odd)) & (period - 1);
        for (quint64 k = 0; k < 3000; ++k) {
            const qint64 tie = qint64(first + k * period);
            // The neighbours of a tie must round down and up plainly, which catches a rounding
            // that is off by one byte.
            for (qint64 d : {-1, 0, 1})
                values.append(tie + d);
        }
        // The bytes around a power of 1024, where the unit changes or the value carries into a
        // further digit.
        for (qint64 d : {-2, -1, 0, 1, 2})
            values.append((qint64(1) << shift) + d);
    }
    // From 2^53 on a double can no longer hold every integer, and the largest qint64 would
    // overflow if it were simply multiplied by the scale.
    for (qint64 big : {(qint64(1) << 53) - 1, qint64(1) << 53, (qint64(1) << 62) + 12345,
                       std::numeric_limits<qint64>::max()})
        values.append(big);
    const api::ConnectionInfo row = connection(R"({"id":"x"})");
    for (qint64 bytes : values) {
        if (bytes <= 0)
            continue;
        ASSERT_EQ(ConnectionObject::formatBytes(bytes), reference(bytes)) << bytes;
        // The speed text has to follow the same rule, with only the suffix added.
        ASSERT_EQ(ConnectionObject(row, bytes, 0).downloadSpeedString(), reference(bytes) + "/s") << bytes;
    }
}

TEST(DashboardConnectionRows, EqualityFollowsIdCountersAndSpeeds) {
    const api::ConnectionInfo a = connection(R"({"id":"x","download":5,"metadata":{"host":"a"}})");
    const api::ConnectionInfo b = connection(R"({"id":"x","download":5,"metadata":{"host":"b"}})");
    // The records differ only in their host, which equality leaves out, so a change in metadata
    // alone does not make a row count as changed.
    EXPECT_EQ(ConnectionObject(a, 1, 2), ConnectionObject(b, 1, 2));
    EXPECT_FALSE(ConnectionObject(a, 1, 2) == ConnectionObject(a, 3, 2));
    // The hash leaves out the download speed although equality includes it. That is allowed,
    // because equal rows still hash alike; unequal ones may share a hash.
    EXPECT_EQ(qHash(ConnectionObject(a, 1, 2)), qHash(ConnectionObject(a, 3, 2)));
}
