#pragma once
// One HTTP exchange for a subscription over QNetworkAccessManager: http and https only (each
// redirect's target checked before it is followed), an overall deadline and a bounded body.

#include "common/subscriptions/SubscriptionUrl.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tarnwick::profiles {

struct SubscriptionResponse {
    // The HTTP status; 0 when the answer was not an HTTP response.
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Empty when the body went to a sink.
    QByteArray body;
    // The address the answer came from, after redirects.
    QUrl url;

    // The value of the first header of that name (names compare without case); UTF-8 when
    // valid, else Latin-1.
    std::optional<QString> header(const QByteArray& name) const;
};

using subscriptions::subscriptionUrl;

// The address without user info, query and fragment, for log lines.
QString redactedUrl(const QUrl& url);

class SubscriptionHttp {
public:
    static constexpr qint64 kMaxBodyBytes = 32 * 1024 * 1024;
    // What a reply holds of the body before it is read; the rest waits in the socket.
    static constexpr qint64 kReadBufferBytes = 1024 * 1024;
    static constexpr int kMaxRedirects = 10;

    // Takes the final answer's body piece by piece as it arrives (a redirect's body is not
    // passed on), so that no more than a piece of it is ever held in memory; what it throws
    // ends the exchange and reaches the caller.
    using BodySink = std::function<void(const QByteArray& piece)>;

    explicit SubscriptionHttp(QNetworkAccessManager& network);

    // GET or HEAD with only the "User-Agent" header; redirects are followed up to kMaxRedirects.
    // An exchange not finished within `deadline` of the request (however slowly data keeps
    // arriving), a transfer that breaks off, a redirect to an address that is not http(s), a
    // redirect loop, or a body past kMaxBodyBytes throws SubscriptionError (networkError:
    // "The request timed out", "Redirect to a non-HTTP address refused: <address>", "Too many
    // redirects"; downloadFailed for an oversized body). An HTTP answer of any other status is
    // returned, with its body (or its body given to `sink`, when there is one).
    QCoro::Task<SubscriptionResponse> get(QUrl url, QString userAgent, std::chrono::milliseconds deadline,
                                          BodySink sink = {});
    QCoro::Task<SubscriptionResponse> head(QUrl url, QString userAgent, std::chrono::milliseconds deadline);

private:
    QCoro::Task<SubscriptionResponse> exchange(QByteArray method, QUrl url, QString userAgent,
                                               std::chrono::milliseconds deadline, BodySink sink);

    QNetworkAccessManager& network_;
};

} // namespace tarnwick::profiles
