// The connections decoder both apps use, on replies shaped as the core sends them.
#include "common/coreapi/ConnectionRecords.h"
#include "common/json/JsonDecodeError.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using api::ConnectionInfo;
using api::ConnectionMetadata;
using api::ConnectionsResponse;

namespace {

// One connection with every field the core writes, in its order, the ones no record keeps
// (GeoIP lists, ASN, DSCP, special proxy and rules) included.
const char* const kCoreReply = R"({"downloadTotal":123456789,"uploadTotal":2345678,
 "connections":[{
   "id":"5f0c2a9e-3b1d-4c55-9a7e-1d2f3a4b5c6d",
   "metadata":{"network":"tcp","type":"HTTPS","sourceIP":"127.0.0.1","destinationIP":"",
     "sourceGeoIP":null,"destinationGeoIP":[],"sourceIPASN":"","destinationIPASN":"",
     "sourcePort":"51234","destinationPort":"443","inboundIP":"127.0.0.1","inboundPort":"7890",
     "inboundName":"DEFAULT-MIXED","inboundUser":"","host":"www.example.com","dnsMode":"normal",
     "uid":0,"process":"","processPath":"","specialProxy":"","specialRules":"",
     "remoteDestination":"203.0.113.5","dscp":0,"sniffHost":""},
   "upload":1024,"download":20480,
   "start":"2025-02-21T13:06:54.123456789+08:00",
   "chains":["hk-01","Auto","Proxy"],
   "rule":"DomainSuffix","rulePayload":"example.com"},
  {"id":"6a1d3b0f-4c2e-4d66-8b8f-2e3f4a5b6c7d",
   "metadata":{"network":"udp","type":"Tun","sourceIP":"198.18.0.1","destinationIP":"8.8.8.8",
     "sourceGeoIP":null,"destinationGeoIP":["US"],"sourcePort":"60000","destinationPort":"53",
     "inboundIP":"","inboundPort":"","inboundName":"DEFAULT-TUN","host":"","dnsMode":"fake-ip",
     "uid":501,"process":"curl","processPath":"/usr/bin/curl","remoteDestination":"8.8.8.8",
     "dscp":0,"sniffHost":"dns.google"},
   "upload":0,"download":0,"start":"2025-02-21T13:07:00+08:00","chains":["DIRECT"],
   "rule":"","rulePayload":""}],
 "memory":0})";

// Turns a decode into a comparable text: the path carried by the JsonDecodeError, or a null
// QString when fromJson returns normally. The decoded reply is dropped, since callers want only
// the outcome. An exception of another type is not caught and fails the calling test.
QString decodeFailure(const QByteArray& json) {
    try {
        ConnectionsResponse::fromJson(json);
    } catch (const json::JsonDecodeError& error) {
        return error.path();
    }
    return {};
}

} // namespace

// The first connection is compared as a whole record, so a single field decoded differently fails
// the test. The second is checked only where it differs in kind: a real uid and process, a sniffed
// host, an empty rule.
TEST(SharedConnectionRecords, ReadTheCoresReplyFieldByField) {
    const ConnectionsResponse reply = ConnectionsResponse::fromJson(kCoreReply);
    EXPECT_EQ(reply.downloadTotal, 123456789);
    EXPECT_EQ(reply.uploadTotal, 2345678);
    EXPECT_EQ(reply.memory, 0);
    // ASSERT rather than EXPECT, because the lines below dereference the list and read indexes 0
    // and 1.
    ASSERT_TRUE(reply.connections);
    ASSERT_EQ(reply.connections->size(), 2);

    // The expected record is built by hand. Keys of the reply such as dscp or destinationGeoIP
    // have no counterpart here, and the equality below holds all the same.
    ConnectionMetadata tcp;
    tcp.network = "tcp";
    tcp.type = "HTTPS";
    tcp.sourceIP = "127.0.0.1";
    tcp.destinationIP = ""; // not resolved yet: empty, not absent
    tcp.sourcePort = "51234";
    tcp.destinationPort = "443";
    tcp.host = "www.example.com";
    tcp.dnsMode = "normal";
    tcp.process = "";
    tcp.processPath = "";
    tcp.sniffHost = "";
    tcp.remoteDestination = "203.0.113.5";
    tcp.uid = 0;
    tcp.inboundIP = "127.0.0.1";
    tcp.inboundPort = "7890";
    tcp.inboundName = "DEFAULT-MIXED";
    ConnectionInfo first;
    first.id = "5f0c2a9e-3b1d-4c55-9a7e-1d2f3a4b5c6d";
    first.metadata = tcp;
    first.upload = 1024;
    first.download = 20480;
    // Compared as the text that was sent, so the nine fractional digits and the +08:00 offset must
    // come through unchanged.
    first.start = "2025-02-21T13:06:54.123456789+08:00";
    first.chains = QList<QString>{"hk-01", "Auto", "Proxy"}; // leaf first, as sent
    first.rule = "DomainSuffix";
    first.rulePayload = "example.com";
    EXPECT_EQ(reply.connections->at(0), first);

    const ConnectionInfo& second = reply.connections->at(1);
    ASSERT_TRUE(second.metadata);
    EXPECT_EQ(second.metadata->uid, 501);
    EXPECT_EQ(second.metadata->process, QString("curl"));
    EXPECT_EQ(second.metadata->sniffHost, QString("dns.google"));
    EXPECT_EQ(second.metadata->inboundPort, QString(""));
    EXPECT_EQ(second.chains, QList<QString>{"DIRECT"});
    EXPECT_EQ(second.rule, QString("")); // no rule applied: empty texts
    // The reply has no key for this field, so it must stay unset after decoding.
    EXPECT_FALSE(second.maxUploadRate);
}

// Each row pairs a reply with the path its decoding must fail at. List indexes in a path count
// from zero: in the process row the first connection decodes with an id alone, so the error names
// connections[1].
TEST(SharedConnectionRecords, NoConnectionsAndMalformedOnes) {
    struct Case {
        const char* name;
        const char* json;
        const char* failsAt; // nullptr: decodes
    };
    // The null-list row has to stay first, because the check after the loop reads cases[0].
    const Case cases[] = {
        {"null list: none", R"({"downloadTotal":0,"uploadTotal":0,"connections":null,"memory":0})", nullptr},
        {"empty list", R"({"connections":[]})", nullptr},
        {"unknown keys are ignored", R"({"connections":[{"id":"x","specialProxy":"y","dscp":4}]})", nullptr},
        {"a port as a number", R"({"connections":[{"id":"x","metadata":{"destinationPort":443}}]})",
         "ConnectionsResponse.connections[0].metadata.destinationPort"},
        {"a uid as a text", R"({"connections":[{"id":"x","metadata":{"uid":"501"}}]})",
         "ConnectionsResponse.connections[0].metadata.uid"},
        {"a process as a number", R"({"connections":[{"id":"x"},{"id":"y","metadata":{"process":7}}]})",
         "ConnectionsResponse.connections[1].metadata.process"},
        {"no id", R"({"connections":[{"download":1}]})", "ConnectionsResponse.connections[0].id"},
        {"a chain that is not a text", R"({"connections":[{"id":"x","chains":["a",1]}]})",
         "ConnectionsResponse.connections[0].chains[1]"},
        {"a counter as a text", R"({"connections":[{"id":"x","upload":"1"}]})",
         "ConnectionsResponse.connections[0].upload"},
    };
    for (const Case& c : cases) {
        // All rows share one assertion, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        // A nullptr in failsAt becomes a null QString, which equals what decodeFailure returns
        // when nothing was thrown.
        EXPECT_EQ(decodeFailure(c.json), c.failsAt ? QString(c.failsAt) : QString());
    }
    // The loop shows only that a null list decodes. This adds that it comes out as an absent list.
    EXPECT_FALSE(ConnectionsResponse::fromJson(cases[0].json).connections);
}

TEST(SharedConnectionRecords, SameButCountersLooksAtEverythingElse) {
    // Held by value: the response is a temporary that dies at the end of this statement, so a
    // reference into its list would dangle.
    const ConnectionInfo base = ConnectionsResponse::fromJson(kCoreReply).connections->at(0);
    ConnectionInfo grown = base;
    // Both counters move, in opposite directions: download rises from 20480 to 99999 while upload
    // falls from 1024 to 5. sameButCounters must ignore either change, while operator== must still
    // see a difference.
    grown.download = 99999;
    grown.upload = 5;
    EXPECT_TRUE(base.sameButCounters(grown));
    EXPECT_FALSE(base == grown);

    // Each copy below differs from base in one field, so a comparison that skipped chains, the
    // nested metadata or the id would be caught by its own copy.
    ConnectionInfo rerouted = base;
    rerouted.chains = QList<QString>{"jp-01", "Auto", "Proxy"};
    ConnectionInfo sniffed = base;
    sniffed.metadata->sniffHost = "cdn.example.com";
    ConnectionInfo other = base;
    other.id = "another";
    // Pointers let the loop visit the three records without copying them into the initializer
    // list.
    for (const ConnectionInfo* changed : {&rerouted, &sniffed, &other})
        EXPECT_FALSE(base.sameButCounters(*changed));
}
