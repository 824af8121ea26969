#pragma once
// What sets one app's use of the core's control API apart: its limits, where its failures go and
// whether it checks who serves the socket. Each app makes its own; the clients take them as given.

#include "common/coreapi/ConfigRecords.h"
#include "common/coreapi/EventStream.h"
#include "common/coreapi/ProviderRecords.h"
#include "common/coreapi/ProxyGroupAssembly.h"
#include "common/coreapi/SampleReplies.h"
#include "common/coreapi/UnixSocketExchange.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace tarnwick::api {

class KeptObjects;

struct ClientSettings {
    QString socketPath;
    QString secret; // empty: no Authorization header
    // Each single send or receive waits at most this long.
    std::chrono::milliseconds ioTimeout = kSocketTimeout;
    // The peer check: when set, a server that is neither this user nor root is refused right
    // after connecting, before anything is sent. `peerUid` reads the server's id (SO_PEERCRED).
    std::optional<uid_t> trustedUid;
    PeerUidReader peerUid = &readPeerUid;
    // Shared with whoever ends this client's exchanges at once (ExchangeHalt.h); none: nobody.
    std::shared_ptr<ExchangeHalt> halt;

    // How the reply to a target (path and query) is read; none: the tray's limits by path
    // (replyClassFor, replyCap).
    ReplyPolicy (*replyPolicy)(const QString& target) = nullptr;
    // Run on the client's worker before each exchange: a worker that keeps larger buffers for
    // its next reply sets its bounds there.
    void (*prepareWorker)() = nullptr;
    // Calls without a body that overlap an identical one (method and target) share its exchange;
    // each reply then comes back to the calling thread and is decoded in a worker call of its
    // own. Otherwise every call is one worker call: exchange, then decode.
    bool shareIdenticalCalls = false;
    // Free memory goes back to the system a pause after a large reply was read.
    bool returnMemoryAfterLargeReplies = false;
    // A group's delay test waits for its reply the test's time-out plus this (the core answers
    // only after the members' own time-out); none: `ioTimeout`.
    std::optional<std::chrono::milliseconds> delayTestGrace;

    // How the replies each app reads by its own rule are read: "/configs", "/memory", the
    // groups of "/group" with "/proxies" and "/providers/proxies".
    ConfigKeys configKeys = ConfigKeys::camelCaseThenKebabCase;
    MemorySamples memorySamples = MemorySamples::strict;
    GroupAssemblyOptions groups = kMenuGroups;
    ProviderReading providers = ProviderReading::withoutNodes;
    // Run on the worker with each "/proxies" reply the shared operations decode (getProxyNodes,
    // getProxyGroups), with what the app keeps for this client.
    void (*proxiesRead)(KeptObjects& kept, const ProxiesResponse& proxies) = nullptr;
    // What the app keeps, shared by every client given the same object (one core's clients, so
    // that what one read is seen by all); none: each client keeps its own.
    std::shared_ptr<KeptObjects> keptObjects;

    // Where failures and the ends of streams go, as the "API" lines of the app's log.
    StreamLog log = nullptr;
    // A failed request's line names its target with the query (else the path alone); it says what
    // failed in English, whatever the user's language.
    bool logQuery = true;

    // Stream events waiting beyond this are dropped, oldest first, when the consumer falls behind.
    qsizetype maxWaitingEvents = 1024;
    // Opening a traffic stream ends the one the same client opened before, so that a replacement
    // never waits behind a predecessor nobody reads. Otherwise each call opens another stream.
    bool replaceStreams = false;

    // The socket, secret, time-out and peer check of each exchange.
    SocketEndpoint endpoint() const {
        return SocketEndpoint{socketPath, secret, ioTimeout, trustedUid, peerUid, halt};
    }
};

} // namespace tarnwick::api
