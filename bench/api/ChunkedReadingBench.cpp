// Receiving a chunked reply as the clients do: into the reader's rooms, the framing followed
// as it arrives, the body decoded where it lies. The chunks are cut as fakecore's loose framing
// cuts them (FAKECORE_LOOSE_WIRE): a size line every few bytes costs what a large chunk does not.
// Instructions for one reply, repeatable on a busy machine (min_time 0: a single iteration):
//   valgrind --tool=callgrind --toggle-collect='*receiveReply*' bench_api_chunked
//       --benchmark_filter='ReceiveChunkedReply/1$' --benchmark_min_time=0

#include "common/coreapi/AllocatorSettings.h"
#include "common/coreapi/HttpReply.h"
#include "common/coreapi/ReplyBuffer.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace tarnwick;

namespace {

// About what "/connections" holds at 200 connections.
constexpr qsizetype kBodyBytes = 140 * 1024;

QByteArray connectionsBody(qsizetype size) {
    const QByteArray one =
        R"({"id":"5f0c7a4e-1d2b-4c3a-9e8f-0a1b2c3d4e5f","metadata":{"network":"tcp","type":"HTTP",)"
        R"("sourceIP":"127.0.0.1","destinationIP":"203.0.113.7","sourcePort":"50123",)"
        R"("destinationPort":"443","host":"example.com"},"upload":12345,"download":67890,)"
        R"("start":"2026-01-01T00:00:00Z","chains":["节点 01","Proxy"],"rule":"MATCH","rulePayload":""})";
    QByteArray body = R"({"downloadTotal":1,"uploadTotal":2,"connections":[)";
    while (body.size() + one.size() + 2 < size)
        body += one + ',';
    body += one + "]}";
    return body;
}

// `body` in chunks of 1 to `largest` bytes (0: one chunk), each size line with an extension now
// and then, as the loose framing sends them.
QByteArray chunkedReply(const QByteArray& body, int largest) {
    QByteArray reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::mt19937 random(1913);
    for (qsizetype at = 0; at < body.size();) {
        const qsizetype n = largest == 0
                                ? body.size()
                                : std::min<qsizetype>(body.size() - at,
                                                      std::uniform_int_distribution<int>(1, largest)(random));
        reply += QByteArray::number(n, 16);
        if (largest != 0 && random() % 10 == 0)
            reply += ";fakecore=loose";
        reply += "\r\n";
        reply += QByteArrayView(body).sliced(at, n);
        reply += "\r\n";
        at += n;
    }
    return reply + "0\r\n\r\n";
}

// One reply received in rooms of a receive's size and finished, its buffer kept for the next.
// Not inlined, so that an instruction count can be limited to it (callgrind --toggle-collect).
[[gnu::noinline]] qsizetype receiveReply(const QByteArray& reply) {
    api::ReplyReader reader(api::ReplyClass::largeReply);
    reader.reuseBuffer(api::takeReplyBuffer());
    for (qsizetype at = 0; at < reply.size();) {
        const qsizetype size = reader.nextRoomSize();
        char* room = reader.receiveRoom(size);
        const qsizetype n = std::min(size, reply.size() - at);
        std::memcpy(room, reply.constData() + at, size_t(n));
        at += n;
        if (reader.received(n))
            break;
    }
    QByteArray received = api::finishReply(std::move(reader));
    const qsizetype size = received.size();
    api::keepReplyBuffer(std::move(received));
    return size;
}

void ReceiveChunkedReply(benchmark::State& state) {
    const QByteArray body = connectionsBody(kBodyBytes);
    const QByteArray reply = chunkedReply(body, int(state.range(0)));
    for (auto _ : state) {
        if (receiveReply(reply) != body.size())
            state.SkipWithError("the body was not received whole");
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
    state.counters["reply_bytes"] = double(reply.size());
}
// 0: one chunk, as the core sends a large body; then loose framing's smallest tiers.
BENCHMARK(ReceiveChunkedReply)->Arg(0)->Arg(1)->Arg(16)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    api::applyAllocatorSettings();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
