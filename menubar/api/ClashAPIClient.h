#pragma once
// The tray app's client of the core's control API: one HTTP/1.1 exchange per call over the
// core's Unix socket, run on the client's own worker thread, one call at a time.

#include "menubar/api/UnixSocketExchange.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tarnwick::api {

class ClashAPIClient {
public:
    // Opens nothing; each request connects anew. `ioTimeout` bounds each send and receive.
    ClashAPIClient(QString socketPath, QString secret, std::chrono::milliseconds ioTimeout = kSocketTimeout);
    ~ClashAPIClient();
    ClashAPIClient(const ClashAPIClient&) = delete;
    ClashAPIClient& operator=(const ClashAPIClient&) = delete;

    const QString& socketPath() const;
    const QString& secret() const;

    // The body of a 2xx reply (chunked bodies decoded; possibly empty). Throws ClashAPIError,
    // after logging it. Calls run in the order they are made; a call in flight finishes even
    // when the client is released meanwhile.
    QCoro::Task<QByteArray> request(QString method, QString path,
                                    std::optional<QByteArray> body = std::nullopt,
                                    std::optional<QList<QueryItem>> queryItems = std::nullopt);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::api
