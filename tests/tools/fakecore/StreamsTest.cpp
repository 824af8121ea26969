// /traffic, /memory and /logs: endless chunked streams of JSON lines.
#include "FakeCoreFixture.h"

#include <chrono>

using namespace tarnwick::fakecore;
using namespace tarnwick::fakecore::test;

namespace {

// Splits the body at line breaks and parses each piece as one JSON object. The text after the last
// line break is empty and skipped, so two finished lines give two objects. A piece that is not
// valid JSON becomes an empty object rather than being dropped, which makes later checks on its
// keys or values fail.
QList<QJsonObject> lines(const std::string& body) {
    QList<QJsonObject> out;
    for (const QByteArray& line : QByteArray::fromStdString(body).split('\n')) {
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    }
    return out;
}

class FakeCoreStreams : public FakeCoreFixture {};

} // namespace

TEST_F(FakeCoreStreams, TrafficDeliversOneSamplePerSecond) {
    // The tick is left at its default, since this test measures real time; the other stream tests
    // shorten it to 50 ms.
    startCore(kProfile, {{"FAKECORE_CONNECTIONS", "10"}});
    RawHttpClient stream(socket());
    // Taken before the request is sent. A clock started afterwards could miss part of the first
    // wait and measure less than two seconds.
    const auto started = std::chrono::steady_clock::now();
    stream.send(RawHttpClient::buildRequest("GET", "/traffic", {}, {{"Connection", "keep-alive"}}));
    const RawReply r = stream.readLines(2);
    // The head only comes with the first sample, a second after the request; one more per second,
    // on a precise timer that never fires early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.chunked);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    const auto samples = lines(r.body);
    ASSERT_GE(samples.size(), 2);
    for (const auto& s : samples) {
        // QJsonObject returns its keys sorted, so the comparison does not depend on the order in
        // which the core wrote them. It also fails on an additional key.
        EXPECT_EQ(s.keys(), (QStringList{"down", "up"}));
        EXPECT_GT(s.value("down").toDouble(), 0);
    }
}

TEST_F(FakeCoreStreams, FirstMemorySampleIsZeroAndConnectionsRepeatTheLastOne) {
    startCore(kProfile, {{"FAKECORE_TICK_MS", "50"}});
    RawHttpClient stream(socket());
    stream.send(RawHttpClient::buildRequest("GET", "/memory"));
    const auto samples = lines(stream.readLines(3).body);
    // An ASSERT, because the samples are indexed below; a short list has to end the test here.
    ASSERT_GE(samples.size(), 3);
    EXPECT_EQ(samples[0].value("inuse").toDouble(), 0);
    EXPECT_GT(samples[1].value("inuse").toDouble(), 0);
    EXPECT_EQ(samples[1].value("oslimit").toDouble(), 0);
    // Asked over a separate request after the stream has passed its zero sample. A value above
    // zero shows that /connections does not report that first sample.
    EXPECT_GT(getJson("/connections").value("memory").toDouble(), 0);
}

TEST_F(FakeCoreStreams, ConnectionCountersGrowWithTime) {
    startCore(kProfile, {{"FAKECORE_TICK_MS", "50"}, {"FAKECORE_CONNECTIONS", "30"}});
    const QJsonObject before = getJson("/connections");
    RawHttpClient stream(socket());
    stream.send(RawHttpClient::buildRequest("GET", "/traffic"));
    stream.readLines(2); // two ticks have passed
    const QJsonObject after = getJson("/connections");
    // The total over 30 connections must grow, but the single connection below is only required
    // not to shrink, as one connection may carry nothing during two ticks.
    EXPECT_GT(after.value("downloadTotal").toDouble(), before.value("downloadTotal").toDouble());
    const QJsonObject first = before.value("connections").toArray().at(0).toObject();
    const QJsonObject again = after.value("connections").toArray().at(0).toObject();
    // Counters can be compared only if both snapshots have the same connection in first place;
    // otherwise the check below would set two unrelated connections against each other.
    ASSERT_EQ(first.value("id"), again.value("id"));
    EXPECT_GE(again.value("download").toDouble(), first.value("download").toDouble());
}

TEST_F(FakeCoreStreams, LogsStreamFiltersByLevel) {
    startCore(kProfile, {{"FAKECORE_TICK_MS", "50"}});
    {
        // Each stream has its own block, so its client is destroyed before the next request is
        // made.
        RawHttpClient stream(socket());
        stream.send(RawHttpClient::buildRequest("GET", "/logs?level=info"));
        const auto events = lines(stream.readLines(2).body);
        ASSERT_GE(events.size(), 2);
        EXPECT_EQ(events[0].keys(), (QStringList{"payload", "type"}));
        // The level is a lower bound: asking for info lets warnings through too, and either may
        // come first.
        EXPECT_TRUE(events[0].value("type").toString() == "info" ||
                    events[0].value("type").toString() == "warning");
        EXPECT_FALSE(events[0].value("payload").toString().isEmpty());
    }
    {
        RawHttpClient stream(socket());
        stream.send(RawHttpClient::buildRequest("GET", "/logs?level=warning&format=structured"));
        const auto events = lines(stream.readLines(1).body);
        ASSERT_GE(events.size(), 1);
        // The structured format has its own spelling: the query says "warning", the event says
        // "warn".
        EXPECT_EQ(events[0].value("level").toString(), "warn");
        EXPECT_TRUE(events[0].value("fields").isArray());
        EXPECT_EQ(events[0].value("time").toString().size(), 8);
    }
    // Level names in the query must match exactly. "warn" is the spelling of the structured output
    // and not a valid query, and "INFO" fails on its case. The refusal is an ordinary reply and
    // not a stream, so a plain get can read it.
    for (const char* level : {"warn", "INFO", "fatal"}) {
        SCOPED_TRACE(level);
        const RawReply r = get(std::string("/logs?level=") + level);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(message(r), "Body invalid");
    }
}

TEST_F(FakeCoreStreams, ChurnReplacesConnections) {
    startCore(kProfile,
              {{"FAKECORE_TICK_MS", "50"}, {"FAKECORE_CONNECTIONS", "10"}, {"FAKECORE_CHURN", "50"}});
    // The ids seen before the ticks; an id missing from this set later belongs to a connection
    // opened in between.
    QSet<QString> before;
    for (const auto& c : getJson("/connections").value("connections").toArray())
        before.insert(c.toObject().value("id").toString());
    RawHttpClient stream(socket());
    stream.send(RawHttpClient::buildRequest("GET", "/traffic"));
    stream.readLines(2);
    const QJsonArray after = getJson("/connections").value("connections").toArray();
    // Churn replaces connections and does not add any, so the count stays at the configured 10.
    EXPECT_EQ(after.size(), 10);
    int fresh = 0;
    for (const auto& c : after)
        fresh += before.contains(c.toObject().value("id").toString()) ? 0 : 1;
    // How many were replaced is left open; one new id is enough to show that churn takes place.
    EXPECT_GT(fresh, 0);
}
