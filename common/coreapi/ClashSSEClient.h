#pragma once
// The reader of the core's "/traffic" stream that both apps use: one long-lived connection per
// stream, read on a reader thread of its own, samples handed to the thread that opened it.

#include "common/coreapi/ClientSettings.h"
#include "common/coreapi/EventStream.h"
#include "common/coreapi/TrafficRecords.h"

#include <QString>

namespace tarnwick::api {

// One open traffic stream. Use it on the thread that opened it. Ending it (cancel, or
// dropping the handle) shuts its socket down at once, which also frees a reader blocked on it.
// next() gives nothing once the stream has ended: the core closed it, it could not be opened
// (logged), or it was cancelled; it never fails.
using TrafficStream = EventStream<TrafficInfo>;

class ClashSSEClient {
public:
    // Opens nothing; each stream connects anew. Of the settings it reads the endpoint, the log,
    // the stream bound and whether a new stream replaces the last.
    explicit ClashSSEClient(ClientSettings settings);
    ~ClashSSEClient();
    ClashSSEClient(const ClashSSEClient&) = delete;
    ClashSSEClient& operator=(const ClashSSEClient&) = delete;

    const QString& socketPath() const { return settings_.socketPath; }
    const QString& secret() const { return settings_.secret; }
    const ClientSettings& settings() const { return settings_; }

    // Starts reading GET "/traffic". Receives block without time-out; cancelling the stream
    // wakes them.
    TrafficStream trafficStream();

private:
    ClientSettings settings_;
    StreamCanceller current_;
};

} // namespace tarnwick::api
