#pragma once
// The tray app's reader of the core's "/traffic" stream: one long-lived connection per stream,
// read on a reader thread of its own, samples handed to the thread that opened the stream.

#include "common/coreapi/EventStream.h"
#include "menubar/api/ControllerRecords.h"

#include <QString>

#include <memory>

namespace tarnwick::api {

// One open traffic stream. Use it on the thread that opened it. Ending it (cancel, or
// dropping the handle) shuts its socket down at once, which also frees a reader blocked on it.
// next() gives nothing once the stream has ended: the core closed it, it could not be opened
// (logged), or it was cancelled; it never fails.
using TrafficStream = EventStream<TrafficInfo>;

class ClashSSEClient {
public:
    // Samples waiting beyond this are dropped, oldest first, when the consumer falls behind.
    static constexpr qsizetype kMaxBufferedSamples = 1024;

    // Opens nothing; each stream connects anew.
    ClashSSEClient(QString socketPath, QString secret);
    ~ClashSSEClient();
    ClashSSEClient(const ClashSSEClient&) = delete;
    ClashSSEClient& operator=(const ClashSSEClient&) = delete;

    const QString& socketPath() const;
    const QString& secret() const;

    // Starts reading GET "/traffic". The stream this client opened before is cancelled, so a
    // replacement never waits behind a predecessor that nobody reads.
    TrafficStream trafficStream();

private:
    SocketEndpoint endpoint_;
    StreamCanceller current_;
};

} // namespace tarnwick::api
