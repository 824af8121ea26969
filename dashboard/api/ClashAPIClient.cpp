/*
 * Carries out the control API's exchanges for the dashboard. request() builds the target and, for
 * calls without a body, either joins an identical exchange in flight or starts one through
 * performRequest(), which runs it on the client's serial worker and logs its failure. The
 * in-flight table and the waiting coroutines belong to the calling thread and have no lock, so
 * requests must come from one thread. The coroutines hold the shared state themselves, which lets
 * a pending call finish after the client is gone.
 */
#include "dashboard/api/ClashAPIClient.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/log/ReportSink.h"
#include "common/paths/AppPaths.h"
#include "dashboard/api/ClashAPIClientState.h"
#include "dashboard/api/Transport.h"

#include <unistd.h>

namespace tarnwick::dashboard {

namespace detail {

namespace {

void logRequestFailure(const QString& method, const QString& target, const api::ClashAPIError& error) {
    // In English whatever the interface's language: log lines stay in one language.
    QString line = method + QLatin1Char(' ') + target + QStringLiteral(" failed: ") +
                   QString::fromStdString(error.logText());
    if (!error.detail().isEmpty())
        line += QStringLiteral(" (") + error.detail() + QLatin1Char(')');
    log::report(log::Level::Warning, "API", line.toStdString());
}

QByteArray exchangeOnWorker(api::SocketEndpoint endpoint, api::ApiRequest request) {
    keepLargeReplyMemory(); // the worker is this client's alone: every reply it reads comes here first
    return api::performExchange(endpoint, request);
}

// Suspends until the shared exchange has ended.
struct InflightWait {
    // A plain pointer is enough: the joining coroutine holds a shared_ptr to the same record for
    // as long as it waits.
    Inflight* inflight;
    bool await_ready() const noexcept { return inflight->done; }
    // The handle is resumed by the request() call that owns the exchange, once the result is
    // stored.
    void await_suspend(std::coroutine_handle<> h) { inflight->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

} // namespace

void logDecodeFailure(const QString& what, const json::JsonDecodeError& error) {
    log::report(log::Level::Warning, "API",
                (what + QStringLiteral(" reply not decoded: ") + QString::fromStdString(error.logText()))
                    .toStdString());
}

} // namespace detail

ClashAPIClient::ClashAPIClient(QString socketPath, QString secret) {
    api::SocketEndpoint endpoint;
    endpoint.socketPath = std::move(socketPath);
    endpoint.secret = std::move(secret);
    endpoint.ioTimeout = kIoTimeout;
    // The peer is checked against the user this process runs as.
    endpoint.trustedUid = ::getuid();
    state_ = std::make_shared<State>(std::move(endpoint));
}

ClashAPIClient::ClashAPIClient()
    : ClashAPIClient(paths::coreSocketPath()) {}

ClashAPIClient::~ClashAPIClient() = default;

const QString& ClashAPIClient::socketPath() const {
    return state_->endpoint.socketPath;
}

const QString& ClashAPIClient::secret() const {
    return state_->endpoint.secret;
}

void ClashAPIClient::setPeerUidReader(api::PeerUidReader reader) {
    state_->endpoint.peerUid = reader;
}

// Failures are logged here and not in request(), so an exchange shared by several callers leaves
// one log line.
QCoro::Task<QByteArray> ClashAPIClient::performRequest(QString method, QString target,
                                                       std::optional<QByteArray> body,
                                                       std::optional<std::chrono::milliseconds> ioTimeout) {
    std::shared_ptr<State> state = state_; // the call outlives a released client
    api::ApiRequest request;
    request.method = method;
    request.path = target;
    request.body = std::move(body);
    request.policy = replyPolicyFor(target);
    request.ioTimeout = ioTimeout;
    try {
        co_return co_await state->worker.run(&detail::exchangeOnWorker, state->endpoint, request);
    } catch (const api::ClashAPIError& error) {
        detail::logRequestFailure(method, target, error);
        throw;
    }
}

QCoro::Task<QByteArray> ClashAPIClient::request(QString method, QString path, std::optional<QByteArray> body,
                                                std::optional<QList<api::QueryItem>> queryItems,
                                                std::optional<std::chrono::milliseconds> ioTimeout) {
    std::shared_ptr<State> state = state_;
    const QString target = api::requestTarget(path, queryItems);
    // A call with a body may change something in the core, so each one is sent by itself.
    if (body) {
        QByteArray bytes = co_await performRequest(method, target, std::move(body), ioTimeout);
        co_return bytes;
    }

    // For example "GET:/proxies". The time-out is not part of the key: a call that joins waits
    // under the time-out of the call that started the exchange.
    const QString key = method + QLatin1Char(':') + target;
    if (const auto found = state->inflight.constFind(key); found != state->inflight.cend()) {
        // Holds the record after the owner has taken it out of the table.
        const std::shared_ptr<detail::Inflight> joined = *found;
        detail::InflightWait wait{joined.get()};
        co_await wait;
        if (joined->error)
            std::rethrow_exception(joined->error);
        co_return QByteArray(joined->bytes);
    }

    auto own = std::make_shared<detail::Inflight>();
    // Entered before the first suspension, so an identical call made while the worker is busy
    // finds it.
    state->inflight.insert(key, own);
    try {
        own->bytes = co_await performRequest(method, target, std::nullopt, ioTimeout);
    } catch (...) {
        // Kept rather than thrown at once, because the waiters must be woken and given the same
        // error first.
        own->error = std::current_exception();
    }
    // Must come before the waiters resume: one of them may send the same request again straight
    // away, and that has to start a new exchange instead of picking up this finished one. The
    // comparison makes sure that only this call's own record is removed.
    if (state->inflight.value(key) == own)
        state->inflight.remove(key);
    own->done = true;
    // Every waiter resumes here, in the order it joined.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(own->waiters, {});
    // resume() runs each waiter right here until it next suspends or ends, so its copy of the
    // bytes is made before they are moved out below.
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
    if (own->error)
        std::rethrow_exception(own->error);
    // The waiters have taken their copies: the caller gets the body unshared, so the decode can
    // hand its buffer back to the worker.
    co_return std::move(own->bytes);
}

// Uses neither the worker nor the in-flight table, so a stream left open does not hold up the
// requests queued on the serial worker.
LogStream ClashAPIClient::streamLogs(ClashLogLevel level) const {
    api::StreamOptions options{state_->endpoint,
                               QStringLiteral("/logs?level=") + rawValue(level),
                               std::chrono::milliseconds(1000),
                               QStringLiteral("Log stream"),
                               kMaxWaitingEvents,
                               &logStreamEnd};
    return LogStream::open(std::move(options), &parseLogLine);
}

} // namespace tarnwick::dashboard
