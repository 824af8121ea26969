/*
 * Carries API requests to a worker and hands the reply bytes back through coroutine tasks.
 * ClashAPIClient::request builds an ApiRequest with its policy and timeout, then passes it to
 * fetch or, when identical calls are shared, to exchange, where callers with the same method and
 * target wait for one network exchange. The inflight map in the shared state links those callers;
 * exchange takes no lock around it, so its callers have to run on one thread.
 */
#include "common/coreapi/ClashAPIClient.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/FreeMemory.h"
#include "common/coreapi/ReplyBuffer.h"

namespace tarnwick::api {

ApiRequest ClashAPIClient::State::makeRequest(QString method, QString path, std::optional<QByteArray> body,
                                              std::optional<QList<QueryItem>> queryItems,
                                              std::optional<std::chrono::milliseconds> ioTimeout) const {
    ApiRequest request{std::move(method), std::move(path), std::move(body), std::move(queryItems)};
    // The policy depends on the full target, query included; without a callback the request keeps
    // its default one. The arguments were moved from above, so only the request's own fields are
    // read here.
    if (settings.replyPolicy)
        request.policy = settings.replyPolicy(requestTarget(request.path, request.queryItems));
    request.ioTimeout = ioTimeout;
    return request;
}

// The query reaches the log only when logQuery is on; otherwise the line names just the method and
// path.
void ClashAPIClient::State::logRequestFailure(const ApiRequest& request, const ClashAPIError& error) const {
    const QString name = settings.logQuery ? request.method + QLatin1Char(' ') +
                                                 requestTarget(request.path, request.queryItems)
                                           : detail::describeRequest(request);
    QString line = name + QStringLiteral(" failed: ") + QString::fromStdString(error.logText());
    if (!error.detail().isEmpty())
        line += QStringLiteral(" (") + error.detail() + QLatin1Char(')');
    log(true, line);
}

void ClashAPIClient::State::logDecodeFailure(const QString& what, const json::JsonDecodeError& error) const {
    log(true, what + QStringLiteral(" reply not decoded: ") + QString::fromStdString(error.logText()));
}

void ClashAPIClient::State::keepBuffer(QByteArray& body) const {
    // The size is taken first because the body is moved away on the next line.
    const qsizetype size = body.size();
    keepReplyBuffer(std::move(body));
    if (settings.returnMemoryAfterLargeReplies && size >= kLargeTransientBytes)
        returnFreeMemorySoon(kReturnFreeMemoryPause);
}

namespace detail {

namespace {

// Suspends until the shared exchange has ended.
struct InflightWait {
    // A plain pointer is enough: the waiting coroutine holds the shared_ptr in its own frame.
    Inflight* inflight;
    bool await_ready() const noexcept { return inflight->done; }
    void await_suspend(std::coroutine_handle<> h) { inflight->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// Parameters are taken by value so that they live in the coroutine frame: the worker gets a plain
// state pointer, and this shared_ptr keeps the state alive until the reply, even if the client is
// destroyed meanwhile. A failure is logged here, once per network exchange, however many callers
// share it.
QCoro::Task<QByteArray> ownExchange(std::shared_ptr<ClashAPIClient::State> state, ApiRequest request) {
    try {
        co_return co_await state->worker.run(&exchangeOnWorker, state.get(), request);
    } catch (const ClashAPIError& error) {
        state->logRequestFailure(request, error);
        throw;
    }
}

} // namespace

QString describeRequest(const ApiRequest& request) {
    return request.method + QLatin1Char(' ') + request.path;
}

QByteArray exchangeOnWorker(const ClashAPIClient::State* state, ApiRequest request) {
    // Runs before each exchange, not once per thread, so the callback has to bear repeated calls.
    if (state->settings.prepareWorker)
        state->settings.prepareWorker();
    return performExchange(state->endpoint, request);
}

QByteArray exchangeHeadOnWorker(const ClashAPIClient::State* state, QByteArrayView head,
                                const ReplyPolicy& policy) {
    if (state->settings.prepareWorker)
        state->settings.prepareWorker();
    return performRawExchange(state->endpoint, head, policy);
}

QByteArray exchangeKeptOnWorker(const ClashAPIClient::State* state, KeptConnection& connection,
                                QByteArrayView head, const ReplyPolicy& policy) {
    if (state->settings.prepareWorker)
        state->settings.prepareWorker();
    return connection.exchange(head, policy);
}

QCoro::Task<QByteArray> exchange(std::shared_ptr<ClashAPIClient::State> state, ApiRequest request) {
    // A request with a body is never shared, even if an identical one is under way.
    if (!state->settings.shareIdenticalCalls || request.body) {
        QByteArray bytes = co_await ownExchange(state, std::move(request));
        co_return bytes;
    }

    // The timeout is not part of the key: a caller that joins waits under the timeout of the one
    // that started the exchange.
    const QString key = request.method + QLatin1Char(':') + requestTarget(request.path, request.queryItems);
    if (const auto found = state->inflight.constFind(key); found != state->inflight.cend()) {
        // This copy keeps the result alive, since the starting caller removes the map entry before
        // it resumes the waiters.
        const std::shared_ptr<Inflight> joined = *found;
        InflightWait wait{joined.get()};
        co_await wait;
        if (joined->error)
            std::rethrow_exception(joined->error);
        co_return QByteArray(joined->bytes);
    }

    auto own = std::make_shared<Inflight>();
    state->inflight.insert(key, own);
    // The error is stored instead of leaving at once, because the map entry must go and the
    // waiters must be resumed on failure too.
    try {
        own->bytes = co_await ownExchange(state, request);
    } catch (...) {
        own->error = std::current_exception();
    }
    // The entry goes before any waiter resumes, so a waiter that repeats the call at once starts a
    // new exchange instead of joining the finished one. The comparison leaves an entry alone that
    // belongs to another exchange.
    if (state->inflight.value(key) == own)
        state->inflight.remove(key);
    own->done = true;
    // Every waiter resumes here, in the order it joined.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(own->waiters, {});
    // Each resume runs that waiter right here until it suspends again or ends. If A started the
    // exchange and B and C joined, B and C go on before A returns.
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
    if (own->error)
        std::rethrow_exception(own->error);
    // The waiters have taken their copies: the caller gets the body unshared, so the decode can
    // hand its buffer back to the worker.
    co_return std::move(own->bytes);
}

QString pathWithName(const ClashAPIClient::State& state, const QString& prefix, const QString& name,
                     const QString& suffix) {
    const std::optional<QString> encoded = encodePathSegment(name);
    // Only the name is encoded; prefix and suffix go in as they are. The refusal is logged here
    // because no request is made, so ownExchange never sees it.
    if (!encoded) {
        const ClashAPIError error = ClashAPIError::invalidURL(QStringLiteral("name is not valid UTF-16"));
        state.log(true, prefix + QStringLiteral(" request refused: ") +
                            QString::fromStdString(error.logText()) + QStringLiteral(" (") + error.detail() +
                            QLatin1Char(')'));
        throw error;
    }
    return prefix + *encoded + suffix;
}

} // namespace detail

ClashAPIClient::ClashAPIClient(ClientSettings settings)
    : state_(std::make_shared<State>(std::move(settings))) {}

ClashAPIClient::~ClashAPIClient() = default;

const QString& ClashAPIClient::socketPath() const {
    return state_->settings.socketPath;
}

const QString& ClashAPIClient::secret() const {
    return state_->settings.secret;
}

const ClientSettings& ClashAPIClient::settings() const {
    return state_->settings;
}

// This is a plain function, not a coroutine: the request is built and the replyPolicy callback
// runs during the call itself, before the returned task is awaited.
QCoro::Task<QByteArray> ClashAPIClient::request(QString method, QString path, std::optional<QByteArray> body,
                                                std::optional<QList<QueryItem>> queryItems,
                                                std::optional<std::chrono::milliseconds> ioTimeout) {
    ApiRequest request = state_->makeRequest(std::move(method), std::move(path), std::move(body),
                                             std::move(queryItems), ioTimeout);
    if (state_->settings.shareIdenticalCalls)
        return detail::exchange(state_, std::move(request));
    return detail::fetch(state_, std::move(request), &detail::rawBody);
}

} // namespace tarnwick::api
