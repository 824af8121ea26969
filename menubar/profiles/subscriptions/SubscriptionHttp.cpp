#include "menubar/profiles/subscriptions/SubscriptionHttp.h"

#include "common/coreapi/FreeMemory.h"

#include "common/async/Cancellation.h"
#include "common/net/ReplyWait.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"

#include <QDeadlineTimer>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>

namespace tarnwick::profiles {

namespace {

bool isHttpScheme(const QUrl& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

// What the reply's handlers saw while the coroutine waited.
struct TransferState {
    QByteArray body; // only without a sink
    qint64 received = 0;
    bool tooLarge = false;
    bool timedOut = false;
    std::exception_ptr sinkFailure;
};

// A header's value: UTF-8 when valid, else Latin-1.
QString headerText(const QByteArray& value) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(value);
    if (decoder.hasError())
        text = QString::fromLatin1(value);
    return text;
}

// The "Location" of a redirect answer; nullopt for every other answer (a 3xx without
// "Location" is an answer like any other).
std::optional<QString> redirectLocation(int status, const std::optional<QByteArray>& location) {
    static constexpr int kRedirects[] = {301, 302, 303, 307, 308};
    if (std::find(std::begin(kRedirects), std::end(kRedirects), status) == std::end(kRedirects) || !location)
        return std::nullopt;
    const QString text = headerText(*location).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The address a redirect answer points to, resolved against the address asked.
std::optional<QUrl> redirectTarget(const SubscriptionResponse& response) {
    std::optional<QByteArray> location;
    for (const auto& [key, value] : response.headers) {
        if (key.compare("Location", Qt::CaseInsensitive) == 0) {
            location = value;
            break;
        }
    }
    const std::optional<QString> text = redirectLocation(response.status, location);
    if (!text)
        return std::nullopt;
    return response.url.resolved(QUrl(*text));
}

// Takes what has arrived: counted against the limit, then kept or handed to the sink. A redirect's
// body is counted only.
void receive(QNetworkReply* reply, TransferState& state, const SubscriptionHttp::BodySink& sink) {
    if (state.tooLarge || state.sinkFailure)
        return;
    QByteArray piece = reply->readAll();
    state.received += piece.size();
    if (state.received > SubscriptionHttp::kMaxBodyBytes) {
        state.tooLarge = true;
        state.body = QByteArray();
        reply->abort();
        return;
    }
    if (!sink) {
        state.body += piece;
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<QByteArray> location = reply->hasRawHeader("Location")
                                                   ? std::optional<QByteArray>(reply->rawHeader("Location"))
                                                   : std::nullopt;
    if (redirectLocation(status.toInt(), location))
        return;
    try {
        sink(piece);
    } catch (...) {
        state.sinkFailure = std::current_exception();
        reply->abort();
    }
}

// Qt puts the address into its error texts; the address may carry a token.
QString withoutAddresses(QString text, const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        const QString redacted = redactedUrl(url);
        for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString(),
                                    url.toString(QUrl::FullyDecoded)}) {
            if (!form.isEmpty())
                text.replace(form, redacted);
        }
    }
    return text;
}

} // namespace

std::optional<QString> SubscriptionResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return headerText(value);
    }
    return std::nullopt;
}

QString redactedUrl(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

SubscriptionHttp::SubscriptionHttp(QNetworkAccessManager& network)
    : network_(network) {}

QCoro::Task<SubscriptionResponse> SubscriptionHttp::get(QUrl url, QString userAgent,
                                                        std::chrono::milliseconds deadline, BodySink sink) {
    return exchange("GET", std::move(url), std::move(userAgent), deadline, std::move(sink));
}

QCoro::Task<SubscriptionResponse> SubscriptionHttp::head(QUrl url, QString userAgent,
                                                         std::chrono::milliseconds deadline) {
    return exchange("HEAD", std::move(url), std::move(userAgent), deadline, {});
}

QCoro::Task<SubscriptionResponse> SubscriptionHttp::exchange(QByteArray method, QUrl url, QString userAgent,
                                                             std::chrono::milliseconds deadline,
                                                             BodySink sink) {
    if (!isHttpScheme(url))
        throw SubscriptionError::invalidURL();
    // One deadline for the whole exchange, redirects included: Qt's transfer time-out only
    // fires when nothing arrives, so a server that trickles a byte now and then would hold it.
    const QDeadlineTimer expiry(deadline);
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(current);
        request.setRawHeader("User-Agent", userAgent.toUtf8());
        // Redirects are followed here, so that each target is checked before it is asked.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

        const net::ReplyHolder reply(method == "HEAD" ? network_.head(request) : network_.get(request));
        auto state = std::make_shared<TransferState>();
        QNetworkReply* raw = reply.get();

        QTimer timer;
        timer.setSingleShot(true);
        QTimer* timerPointer = &timer;
        QObject::connect(&timer, &QTimer::timeout, raw, [raw, state, timerPointer, expiry] {
            // A coarse timer may fire a little before its interval: the deadline decides.
            if (!expiry.hasExpired()) {
                timerPointer->start(std::chrono::milliseconds(expiry.remainingTime()));
                return;
            }
            state->timedOut = true;
            raw->abort();
        });
        timer.start(std::chrono::milliseconds(std::max<qint64>(0, expiry.remainingTime())));
        QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, state] {
            const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > kMaxBodyBytes) {
                state->tooLarge = true;
                raw->abort();
            }
        });
        // What the main thread has not read yet waits in the socket, not in memory: a server
        // sending faster than it is read would otherwise park up to the limit in the reply.
        raw->setReadBufferSize(kReadBufferBytes);
        const BodySink* sinkPointer = &sink;
        QObject::connect(raw, &QNetworkReply::readyRead, raw,
                         [raw, state, sinkPointer] { receive(raw, *state, *sinkPointer); });

        const bool finished = co_await net::replyFinished(raw);
        if (!finished)
            throw async::CancelledError(); // the network access manager is gone: so is its owner
        timer.stop();
        // The transfer's buffers, freed by now, stay resident in the allocator until handed back.
        if (state->received >= api::kLargeTransientBytes)
            api::returnFreeMemorySoon();

        if (state->timedOut) {
            logWarning("Subscription", "Request timed out: " + redactedUrl(url));
            throw SubscriptionError::networkError(QStringLiteral("The request timed out"));
        }
        receive(raw, *state, sink);
        if (state->sinkFailure)
            std::rethrow_exception(state->sinkFailure);
        if (state->tooLarge)
            throw SubscriptionError::downloadFailed("Response larger than 32 MiB");

        SubscriptionResponse response;
        response.url = raw->url();
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            response.status = status.toInt();
            response.headers = raw->rawHeaderPairs();
        }

        if (const std::optional<QUrl> target = redirectTarget(response)) {
            if (!target->isValid() || !isHttpScheme(*target) || target->host().isEmpty()) {
                logWarning("Subscription", "Redirect refused: " + redactedUrl(*target));
                throw SubscriptionError::networkError("Redirect to a non-HTTP address refused: " +
                                                      redactedUrl(*target));
            }
            if (redirects == kMaxRedirects) {
                logWarning("Subscription", "Too many redirects: " + redactedUrl(url));
                throw SubscriptionError::networkError(QStringLiteral("Too many redirects"));
            }
            current = *target;
            continue;
        }

        // Qt marks 4xx and 5xx answers as errors too; those are answers.
        const bool errorStatus = response.status >= 400;
        if (raw->error() != QNetworkReply::NoError && !errorStatus) {
            QString reason = raw->error() == QNetworkReply::OperationCanceledError
                                 ? QStringLiteral("The request timed out")
                                 : withoutAddresses(raw->errorString(), {url, current, raw->url()});
            // Qt stops an answer that unpacks to many times its size (a decompression bomb) with
            // nothing after the colon.
            if (reason.endsWith(QLatin1String("Decompression failed: ")))
                reason += QStringLiteral(
                    "the answer unpacks to far more than it holds (a possible decompression bomb)");
            throw SubscriptionError::networkError(reason);
        }
        response.body = std::move(state->body);
        co_return response;
    }
}

} // namespace tarnwick::profiles
