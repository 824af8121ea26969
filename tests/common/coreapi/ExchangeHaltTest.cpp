#include "common/coreapi/ExchangeHalt.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/RequestBytes.h"
#include "common/coreapi/UnixSocketExchange.h"

#include "tests/support/TempDir.h"
#include "tests/support/UnixListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::api;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

const ReplyPolicy kHaltPolicy{ReplyClass::ordinary, replyCap(ReplyClass::ordinary), kMaxDecodedChunkedBytes};

// How an exchange ended: "halted", "failed" (the core's failure) or "answered".
std::string outcome(const std::function<void()>& exchange) {
    try {
        exchange();
        return "answered";
    } catch (const ExchangeHalted&) {
        return "halted";
    } catch (const ClashAPIError&) {
        return "failed";
    }
}

} // namespace

// A core that takes the connection and never answers: the exchange under way ends when the halt
// comes (not after its minute's time-out) and says so apart from the core's failures; new ones are
// refused without connecting until the halt is lifted.
TEST(ExchangeHalt, EndsTheExchangesUnderWayAndRefusesNewOnesUntilResumed) {
    struct Case {
        const char* name;
        std::function<void(const SocketEndpoint&)> exchange;
    };
    const Case cases[] = {
        {"one exchange a connection",
         [](const SocketEndpoint& endpoint) {
             performExchange(endpoint, ApiRequest{"GET", "/memory"});
         }},
        {"a kept connection",
         [](const SocketEndpoint& endpoint) {
             KeptConnection connection(endpoint);
             connection.exchange(
                 buildRequestHead("GET", "/dns/query?name=a&type=A", "", std::nullopt, ConnectionUse::keep),
                 kHaltPolicy);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.filePath("core.sock");
        const UnixListener silent(path, 8); // connections are taken by the system, never answered
        SocketEndpoint endpoint{path, {}, 60s};
        endpoint.halt = std::make_shared<ExchangeHalt>();

        std::future<std::string> underWay =
            std::async(std::launch::async, [&] { return outcome([&] { c.exchange(endpoint); }); });
        // Under way: nothing comes back by itself.
        ASSERT_EQ(underWay.wait_for(200ms), std::future_status::timeout);
        endpoint.halt->halt();
        ASSERT_EQ(underWay.wait_for(20s), std::future_status::ready);
        EXPECT_EQ(underWay.get(), "halted");

        SocketEndpoint nowhere = endpoint;
        nowhere.socketPath = dir.filePath("absent.sock");
        EXPECT_EQ(outcome([&] { c.exchange(nowhere); }), "halted");
        endpoint.halt->resume();
        EXPECT_EQ(outcome([&] { c.exchange(nowhere); }), "failed");
    }
}

// A read that passed the halt's check and reaches the socket only once the halt has come (the
// core going away under it) ends as halted, not as the core's failure: a stop on purpose writes
// no "GET … failed". Here the connect waits on a listener whose queue is full until its time-out.
TEST(ExchangeHalt, AConnectThatFailsAfterTheHaltIsTheHaltsEnd) {
    TempDir dir;
    const QString path = dir.filePath("core.sock");
    const UnixListener full(path, 0);
    SocketEndpoint endpoint{path, {}, 1s};
    endpoint.halt = std::make_shared<ExchangeHalt>();
    // Fill the listener's queue: each of these is taken by the system and never accepted.
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = path.toUtf8();
        std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    std::future<std::string> connecting = std::async(std::launch::async, [&] {
        return outcome([&] { performExchange(endpoint, ApiRequest{"GET", "/connections"}); });
    });
    ASSERT_EQ(connecting.wait_for(200ms), std::future_status::timeout);
    endpoint.halt->halt();
    ASSERT_EQ(connecting.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(connecting.get(), "halted");
    for (const int fd : queued)
        ::close(fd);
}
