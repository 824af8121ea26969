#pragma once
// The tray app's reader of the core's "/traffic" stream: one long-lived connection per stream,
// read on the client's own worker thread, samples handed to the thread that opened the stream.

#include "menubar/api/ControllerRecords.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick::api {

struct TrafficStreamState;

// One open traffic stream. Use it on the thread that opened it. Ending it (cancel, or
// dropping the handle) shuts its socket down at once, which also frees a reader blocked on it.
class TrafficStream {
public:
    // Samples waiting beyond this are dropped, oldest first, when the consumer falls behind.
    static constexpr qsizetype kMaxBufferedSamples = 1024;

    TrafficStream() = default;
    TrafficStream(TrafficStream&&) noexcept = default;
    TrafficStream& operator=(TrafficStream&& other) noexcept;
    ~TrafficStream();

    // The next sample, or nothing once the stream has ended: the core closed it, it could not
    // be opened (logged), or it was cancelled. Never fails. One waiting caller at a time.
    QCoro::Task<std::optional<TrafficInfo>> next();
    void cancel();
    bool isEnded() const;

private:
    friend class ClashSSEClient;
    explicit TrafficStream(std::shared_ptr<TrafficStreamState> state);

    std::shared_ptr<TrafficStreamState> state_;
};

class ClashSSEClient {
public:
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
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::api
