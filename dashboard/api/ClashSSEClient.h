#pragma once
// The dashboard's reader of the core's "/traffic" feed.

#include "dashboard/api/EventStream.h"
#include "dashboard/api/StatusRecords.h"

namespace tarnwick::dashboard {

using TrafficStream = EventStream<TrafficInfo>;

class ClashSSEClient {
public:
    // The core's socket (common/paths) and no secret unless given.
    explicit ClashSSEClient(QString socketPath, QString secret = {});
    // The core's socket of this user (paths::coreSocketPath()), no secret.
    ClashSSEClient();

    const QString& socketPath() const { return endpoint_.socketPath; }
    const QString& secret() const { return endpoint_.secret; }
    // Tests stand in for SO_PEERCRED with this.
    void setPeerUidReader(api::PeerUidReader reader) { endpoint_.peerUid = reader; }

    // Opens GET "/traffic" on a connection of its own; each call opens another stream. Reads
    // block without time-out; cancelling the stream wakes them.
    TrafficStream trafficStream() const;

private:
    api::SocketEndpoint endpoint_;
};

} // namespace tarnwick::dashboard
