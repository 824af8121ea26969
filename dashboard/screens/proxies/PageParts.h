#pragma once
// What the proxies and providers pages share: a list load's outcome; the error state with its
// Retry, shown when the last load failed and the page has no list left to show (the lists shown
// stay after a failed load); a task's client while its page is there; and the clearing of cards no
// longer listed.

#include "dashboard/screens/proxies/model/ModelParts.h"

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
