#include "menubar/api/ClashAPIClient.h"

#include "common/async/SerialWorker.h"
#include "menubar/api/ClashAPIError.h"
#include "menubar/services/Logger.h"

namespace tarnwick::api {

struct ClashAPIClient::State {
    State(SocketEndpoint e)
        : endpoint(std::move(e))
        , worker(QStringLiteral("ClashAPIClient")) {}

    const SocketEndpoint endpoint;
    async::SerialWorker worker;
};

ClashAPIClient::ClashAPIClient(QString socketPath, QString secret, std::chrono::milliseconds ioTimeout)
    : state_(std::make_shared<State>(SocketEndpoint{std::move(socketPath), std::move(secret), ioTimeout})) {}

ClashAPIClient::~ClashAPIClient() = default;

const QString& ClashAPIClient::socketPath() const {
    return state_->endpoint.socketPath;
}

const QString& ClashAPIClient::secret() const {
    return state_->endpoint.secret;
}

QCoro::Task<QByteArray> ClashAPIClient::request(QString method, QString path, std::optional<QByteArray> body,
                                                std::optional<QList<QueryItem>> queryItems) {
    // Held by this frame, so the worker outlives a client released while the call runs.
    std::shared_ptr<State> state = state_;
    ApiRequest apiRequest{method, path, std::move(body), std::move(queryItems)};
    SocketEndpoint endpoint = state->endpoint;
    try {
        co_return co_await state->worker.run(&performExchange, endpoint, apiRequest);
    } catch (const ClashAPIError& error) {
        QString line = method + QLatin1Char(' ') + path + QStringLiteral(" failed: ") + error.text();
        if (!error.detail().isEmpty())
            line += QStringLiteral(" (") + error.detail() + QLatin1Char(')');
        logWarning(QStringLiteral("API"), line);
        throw;
    }
}

} // namespace tarnwick::api
