#pragma once
// What the proxies page's model and the pages share without widgets: where a page's core client
// comes from, a list load's outcome, and the client of a page or model that is still there.

#include "dashboard/api/ReplyFailure.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard::proxies {

// None before the dashboard's first connection attempt.
using ApiClientSource = std::function<std::shared_ptr<api::ClashAPIClient>()>;

// A list load's outcome: the list, or the failure's text.
template <typename T> struct LoadOutcome {
    std::optional<T> value;
    QString failure;
};

// Awaits `load`; its failure, which the client has logged, becomes the outcome's text.
template <typename T> QCoro::Task<LoadOutcome<T>> awaitLoad(QCoro::Task<T> load) {
    LoadOutcome<T> outcome;
    try {
        outcome.value = co_await std::move(load);
    } catch (const std::exception& error) {
        outcome.failure = failureText(error);
    }
    co_return outcome;
}

// The client of a page that is still there; none when the page has gone or has no client.
template <typename Page> auto clientOf(const QPointer<Page>& page) -> decltype(page->client()) {
    return page ? page->client() : nullptr;
}

} // namespace tarnwick::dashboard::proxies
