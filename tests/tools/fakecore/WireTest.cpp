// fakecore's HTTP framing, connection handling, request log and the misbehaviour tests ask for.
#include "FakeCoreFixture.h"

#include <chrono>

using namespace tarnwick::fakecore;
using namespace tarnwick::fakecore::test;

namespace {
class FakeCoreWire : public FakeCoreFixture {};
} // namespace

TEST_F(FakeCoreWire, KeepAliveServesSeveralRequestsOnOneConnection) {
    startCore();
    RawHttpClient client(socket());
    // Both requests go out in one write, so the second may already be waiting while the first is
    // answered. The core must keep it and answer in order.
    client.send(RawHttpClient::buildRequest("GET", "/version") +
                RawHttpClient::buildRequest("GET", "/rules"));
    EXPECT_EQ(client.readReply().status, 200);
    EXPECT_EQ(client.readReply().body.rfind("{\"rules\":[", 0), 0u);
    // A 204 reply has no body, so it must not announce a length or a type. The request after it,
    // on the same connection, shows that both sides still agree on where that reply ended.
    client.send(RawHttpClient::buildRequest("PATCH", "/configs", R"({"mode":"global"})"));
    const RawReply patched = client.readReply();
    EXPECT_EQ(patched.status, 204);
    EXPECT_FALSE(patched.header("Content-Length"));
    EXPECT_FALSE(patched.header("Content-Type"));
    client.send(RawHttpClient::buildRequest("GET", "/version"));
    EXPECT_EQ(client.readReply().status, 200);
}

TEST_F(FakeCoreWire, ConnectionCloseIsHonoured) {
    startCore();
    RawHttpClient client(socket());
    client.send(RawHttpClient::buildRequest("GET", "/version", {}, {{"Connection", "close"}}));
    const RawReply r = client.readReply();
    EXPECT_EQ(r.status, 200);
    // The header alone is not enough: the core has to announce the close and then really close the
    // connection, which the last check waits for.
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.waitForClose());
}

TEST_F(FakeCoreWire, RequestWithoutHostIsRefusedAndClosed) {
    startCore();
    RawHttpClient client(socket());
    // Written by hand in order to leave out Host, which HTTP/1.1 requires. The request asks for
    // keep-alive, yet the connection is closed, because the reply has no length and its end is
    // marked by the close.
    client.send("GET /version HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    const RawReply r = client.readReply(); // no length: read to the close
    EXPECT_EQ(r.statusLine, "HTTP/1.1 400 Bad Request: missing required Host header");
    EXPECT_EQ(r.body, "400 Bad Request: missing required Host header");
}

TEST_F(FakeCoreWire, RequestLogRecordsWhatTheClientSent) {
    startCore();
    const std::string body = R"({"name":"jp-01"})";
    // Headers are given in a fixed order because the log is expected to keep them as sent, as name
    // and value pairs in a list rather than in a map.
    call("PUT", "/proxies/Proxy", body,
         {{"Connection", "close"}, {"Content-Type", "application/json"}, {"Authorization", "Bearer s"}});
    const QList<QJsonObject> requests = core->requests();
    ASSERT_GE(requests.size(), 2); // the launcher's own probe comes first
    const QJsonObject last = requests.last();
    EXPECT_EQ(last.value("method").toString(), "PUT");
    EXPECT_EQ(last.value("target").toString(), "/proxies/Proxy");
    EXPECT_EQ(last.value("body").toString().toStdString(), body);
    const QJsonArray headers = last.value("headers").toArray();
    // The three headers passed above, with Host added in front and Content-Length at the end. That
    // puts Authorization at index 3, and the length is 16, the number of bytes in
    // {"name":"jp-01"}.
    ASSERT_EQ(headers.size(), 5);
    EXPECT_EQ(headers.at(0).toArray(), (QJsonArray{"Host", "localhost"}));
    EXPECT_EQ(headers.at(3).toArray(), (QJsonArray{"Authorization", "Bearer s"}));
    EXPECT_EQ(headers.at(4).toArray(), (QJsonArray{"Content-Length", "16"}));
}

TEST_F(FakeCoreWire, SecretIsCheckedOnlyWhenAsked) {
    QByteArray profile = kProfile;
    // Appended as a new top-level key, which works only while kProfile ends in a line break.
    profile += "secret: s3cret\n";
    startCore(profile);
    EXPECT_EQ(get("/version").status, 200); // the core checks nothing on its Unix socket

    startCore(profile, {{"FAKECORE_CHECK_SECRET", "1"}});
    const RawReply denied = get("/version");
    EXPECT_EQ(denied.status, 401);
    EXPECT_EQ(message(denied), "Unauthorized");
    EXPECT_EQ(call("GET", "/version", {}, {{"Authorization", "Bearer wrong"}}).status, 401);
    // Two spaces after Bearer: the token is compared as it stands, so the extra space is not
    // trimmed and the otherwise correct secret is refused.
    EXPECT_EQ(call("GET", "/version", {}, {{"Authorization", "Bearer  s3cret"}}).status, 401);
    EXPECT_EQ(call("GET", "/version", {}, {{"Authorization", "Bearer s3cret"}}).status, 200);
}

TEST_F(FakeCoreWire, SplitHeadArrivesBeforeTheBody) {
    // The 400 ms pause keeps the two writes apart, so each receiveSome call below gets one of
    // them.
    startCore(kProfile, {{"FAKECORE_SPLIT_WRITES", "head"}, {"FAKECORE_SPLIT_DELAY_MS", "400"}});
    RawHttpClient client(socket());
    client.send(RawHttpClient::buildRequest("GET", "/version"));
    const std::string first = client.receiveSome();
    // The blank line that ends the head is the last thing in the first piece, and no byte of the
    // body has come along with it.
    EXPECT_EQ(first.substr(first.size() - 4), "\r\n\r\n");
    EXPECT_EQ(first.find("{"), std::string::npos);
    EXPECT_EQ(client.receiveSome(), "{\"meta\":true,\"version\":\"v1.19.2\"}\n");
}

TEST_F(FakeCoreWire, SplitWritesComeInSmallPieces) {
    startCore(kProfile, {{"FAKECORE_SPLIT_WRITES", "40"}, {"FAKECORE_SPLIT_DELAY_MS", "100"}});
    RawHttpClient client(socket());
    client.send(RawHttpClient::buildRequest("GET", "/version"));
    std::vector<std::string> pieces;
    std::string all;
    // Reads until the end of the known body shows up, because the pieces cut through head and body
    // alike and cannot be read as a reply one at a time.
    while (all.find("\"v1.19.2\"}\n") == std::string::npos) {
        pieces.push_back(client.receiveSome());
        // An empty piece means that the connection was closed. Without this check the loop would
        // never end if the reply broke off early.
        ASSERT_FALSE(pieces.back().empty()) << "closed after " << all;
        all += pieces.back();
    }
    EXPECT_EQ(pieces.front(), all.substr(0, 40));
    // A lower bound, since a slow reader may receive two 40-byte pieces in one go.
    EXPECT_GE(pieces.size(), 3u);
    EXPECT_EQ(all.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(FakeCoreWire, ChunkedBodiesWithADelayedLastChunk) {
    startCore(kProfile, {{"FAKECORE_CHUNKED", "1"},
                         {"FAKECORE_CHUNK_SIZE", "10"},
                         {"FAKECORE_FINAL_CHUNK_DELAY_MS", "400"},
                         {"FAKECORE_MISBEHAVE_PATHS", "/version"}});
    RawHttpClient client(socket());
    client.send(RawHttpClient::buildRequest("GET", "/version"));
    const std::string first = client.receiveSome();
    EXPECT_NE(first.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    // Chunk sizes are written in hexadecimal, so 10 bytes are announced as "a", and {"meta":tr is
    // exactly the first ten bytes. The whole body has 34 bytes and is sent as chunks of 10, 10, 10
    // and 4.
    EXPECT_NE(first.find("\r\na\r\n{\"meta\":tr\r\n"), std::string::npos) << first;
    // The final chunk is held back for 400 ms. All the data is there by now, but the body is not
    // finished until the zero chunk arrives on its own.
    EXPECT_EQ(first.find("\r\n0\r\n\r\n"), std::string::npos);
    EXPECT_EQ(client.receiveSome(), "0\r\n\r\n");

    // Paths outside the list are framed normally.
    EXPECT_TRUE(get("/rules").header("Content-Length"));
}

TEST_F(FakeCoreWire, FixedStatusForAPath) {
    // Each entry fixes the status of one path. The 503 reply carries the standard reason phrase as
    // its message, and /rules, which is not listed, is answered as usual.
    startCore(kProfile, {{"FAKECORE_STATUS", "/version=503;/connections=204"}});
    const RawReply r = get("/version");
    EXPECT_EQ(r.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(message(r), "Service Unavailable");
    EXPECT_EQ(get("/connections").status, 204);
    EXPECT_EQ(get("/rules").status, 200);
}

TEST_F(FakeCoreWire, SlowAnswersWait) {
    // The core's wait is a precise timer started after the request was sent: never shorter.
    startCore(kProfile, {{"FAKECORE_SLOW_MS", "400"}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(get("/version").status, 200);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
}

TEST_F(FakeCoreWire, EarlyCloseCutsTheReply) {
    startCore(kProfile, {{"FAKECORE_CLOSE_AFTER", "12"}, {"FAKECORE_MISBEHAVE_PATHS", "/version,/proxies"}});
    RawHttpClient client(socket());
    client.send(RawHttpClient::buildRequest("GET", "/version"));
    std::string received;
    // Collects pieces until an empty one reports the close; the 12 bytes may arrive in more than
    // one piece.
    for (std::string piece = client.receiveSome(); !piece.empty(); piece = client.receiveSome())
        received += piece;
    // "HTTP/1.1 200" is exactly 12 characters, so the cut falls inside the status line, before the
    // reason phrase.
    EXPECT_EQ(received, "HTTP/1.1 200");
    EXPECT_EQ(get("/rules").status, 200);
}
