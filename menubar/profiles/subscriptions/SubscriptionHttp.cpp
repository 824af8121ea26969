#include "menubar/profiles/subscriptions/SubscriptionHttp.h"

#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "menubar/services/Logger.h"

#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <memory>

namespace tarnwick::profiles {

namespace {

bool isHttpScheme(const QUrl& url) {
    return url.scheme() == "http" || url.scheme() == "https";
}

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// What the reply's handlers saw while the coroutine waited.
struct TransferState {
    QByteArray body;
    bool tooLarge = false;
    bool redirectRefused = false;
    QUrl refusedTarget;
};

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
        if (key.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(value);
        if (decoder.hasError())
            text = QString::fromLatin1(value);
        return text;
    }
    return std::nullopt;
}

std::optional<QUrl> subscriptionUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || !isHttpScheme(url) || url.host().isEmpty())
        return std::nullopt;
    return url;
}

QString redactedUrl(const QUrl& url) {
    return url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}

SubscriptionHttp::SubscriptionHttp(QNetworkAccessManager& network)
    : network_(network) {}

QCoro::Task<SubscriptionResponse> SubscriptionHttp::get(QUrl url, QString userAgent,
                                                        std::chrono::milliseconds timeout) {
    return exchange("GET", std::move(url), std::move(userAgent), timeout);
}

QCoro::Task<SubscriptionResponse> SubscriptionHttp::head(QUrl url, QString userAgent,
                                                         std::chrono::milliseconds timeout) {
    return exchange("HEAD", std::move(url), std::move(userAgent), timeout);
}

QCoro::Task<SubscriptionResponse> SubscriptionHttp::exchange(QByteArray method, QUrl url, QString userAgent,
                                                             std::chrono::milliseconds timeout) {
    if (!isHttpScheme(url))
        throw SubscriptionError::invalidURL();
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent.toUtf8());
    request.setTransferTimeout(int(timeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);

    std::unique_ptr<QNetworkReply, DeleteLater> reply(method == "HEAD" ? network_.head(request)
                                                                       : network_.get(request));
    auto state = std::make_shared<TransferState>();
    QNetworkReply* raw = reply.get();

    QObject::connect(raw, &QNetworkReply::redirected, raw, [raw, state](const QUrl& target) {
        const QUrl resolved = raw->url().resolved(target);
        if (isHttpScheme(resolved)) {
            Q_EMIT raw->redirectAllowed();
            return;
        }
        state->redirectRefused = true;
        state->refusedTarget = resolved;
        raw->abort();
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [raw, state] {
        const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > kMaxBodyBytes) {
            state->tooLarge = true;
            raw->abort();
        }
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, state] {
        state->body += raw->readAll();
        if (state->body.size() > kMaxBodyBytes) {
            state->tooLarge = true;
            state->body.clear();
            raw->abort();
        }
    });

    if (!raw->isFinished())
        co_await qCoro(raw, &QNetworkReply::finished);

    if (state->redirectRefused) {
        logWarning("Subscription", "Redirect refused: " + redactedUrl(state->refusedTarget));
        throw SubscriptionError::networkError("Redirect to a non-HTTP address refused: " +
                                              redactedUrl(state->refusedTarget));
    }
    if (state->tooLarge)
        throw SubscriptionError::downloadFailed("Response larger than 32 MiB");
    state->body += raw->readAll();
    if (state->body.size() > kMaxBodyBytes)
        throw SubscriptionError::downloadFailed("Response larger than 32 MiB");

    SubscriptionResponse response;
    response.url = raw->url();
    const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        response.status = status.toInt();
        response.headers = raw->rawHeaderPairs();
    }
    // Qt marks 4xx and 5xx answers as errors too; those are answers. A redirect that Qt itself
    // refused (another scheme, too many) ends on its 3xx status with an error.
    const bool errorStatus = response.status >= 400;
    if (raw->error() != QNetworkReply::NoError && !errorStatus) {
        const QString reason = raw->error() == QNetworkReply::OperationCanceledError
                                   ? QStringLiteral("The request timed out")
                                   : withoutAddresses(raw->errorString(), {url, raw->url()});
        throw SubscriptionError::networkError(reason);
    }
    response.body = std::move(state->body);
    co_return response;
}

} // namespace tarnwick::profiles
