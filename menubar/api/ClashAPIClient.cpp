/*
 * Sets up the state a client shares with its running calls, and sends a caller's own request
 * through the same helper as the endpoint operations, with the body returned undecoded. That
 * helper reports a failed call through the two log functions here before it rethrows the error.
 */
#include "menubar/api/ClashAPIClient.h"

#include "menubar/api/ClashAPIClientState.h"

namespace tarnwick::api {

namespace detail {

namespace {
// The body and the separate query items are left out of the log line.
QString describeRequest(const ApiRequest& request) {
    return request.method + QLatin1Char(' ') + request.path;
}
} // namespace

void logRequestFailure(const ApiRequest& request, const ClashAPIError& error) {
    QString line = describeRequest(request) + QStringLiteral(" failed: ") + error.text();
    if (!error.detail().isEmpty())
        line += QStringLiteral(" (") + error.detail() + QLatin1Char(')');
    logWarning(QStringLiteral("API"), line);
}

void logDecodeFailure(const ApiRequest& request, const json::JsonDecodeError& error) {
    logWarning(QStringLiteral("API"), describeRequest(request) + QStringLiteral(" reply not decoded: ") +
                                          QString::fromStdString(error.logText()));
}

} // namespace detail

ClashAPIClient::ClashAPIClient(QString socketPath, QString secret, std::chrono::milliseconds ioTimeout)
    : state_(std::make_shared<State>(SocketEndpoint{std::move(socketPath), std::move(secret), ioTimeout})) {}

// Drops only the client's own reference: the endpoint and worker stay until the last running
// call's frame releases the state.
ClashAPIClient::~ClashAPIClient() = default;

const QString& ClashAPIClient::socketPath() const {
    return state_->endpoint.socketPath;
}

const QString& ClashAPIClient::secret() const {
    return state_->endpoint.secret;
}

QCoro::Task<QByteArray> ClashAPIClient::request(QString method, QString path, std::optional<QByteArray> body,
                                                std::optional<QList<QueryItem>> queryItems) {
    ApiRequest apiRequest{std::move(method), std::move(path), std::move(body), std::move(queryItems)};
    return detail::call(state_, std::move(apiRequest), &detail::rawBody);
}

} // namespace tarnwick::api
