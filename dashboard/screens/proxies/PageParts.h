#pragma once
// What the proxies and providers pages share: a list load's outcome; the error state with its
// Retry, shown when the last load failed and the page has no list left to show (the lists shown
// stay after a failed load); a task's client while its page is there; and the clearing of cards no
// longer listed.

#include "dashboard/api/ReplyFailure.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

class QStackedWidget;

namespace tarnwick::dashboard {
class ErrorStateView;
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::proxies {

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

// The last load's failure and the error state that shows it; the page adds `view()` to its stack.
class LoadFailureState {
public:
    LoadFailureState(const QString& titleKey, std::function<void()> retry);

    ErrorStateView* view() const { return view_; }
    const std::optional<QString>& error() const { return error_; }
    void reset() { error_.reset(); }
    // Keeps the failure's text, or forgets the last failure; true when the load succeeded.
    template <typename T> bool settle(const LoadOutcome<T>& outcome) {
        settle(outcome.value ? std::nullopt : std::optional<QString>(outcome.failure));
        return outcome.value.has_value();
    }
    void settle(std::optional<QString> failure) { error_ = std::move(failure); }
    // Shows the error state in `stack` when the last load failed and `hasLists` is false; whether
    // it did.
    bool showIn(QStackedWidget* stack, bool hasLists) const;
    bool isShownIn(const QStackedWidget* stack) const;

private:
    ErrorStateView* view_;
    std::optional<QString> error_;
};

// The client of a page that is still there; none when the page has gone or has no client.
template <typename Page> auto clientOf(const QPointer<Page>& page) -> decltype(page->client()) {
    return page ? page->client() : nullptr;
}

// Deletes the widgets whose key a render no longer lists.
template <typename W> void deleteUnlisted(QHash<QString, W*>& widgets, const QSet<QString>& listed) {
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = widgets.erase(it);
    }
}

} // namespace tarnwick::dashboard::proxies
