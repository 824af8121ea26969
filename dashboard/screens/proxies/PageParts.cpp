/*
 * Keeps the text of a page's last load failure and shows it in an error view when no lists are
 * left.
 */
#include "dashboard/screens/proxies/PageParts.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/StateWidgets.h"

#include <QStackedWidget>

namespace tarnwick::dashboard::proxies {

LoadFailureState::LoadFailureState(const QString& titleKey, std::function<void()> retry)
    : view_(new ErrorStateView(i18n::localized(titleKey), std::move(retry), nullptr)) {}

bool LoadFailureState::showIn(QStackedWidget* stack, bool hasLists) const {
    if (!error_ || hasLists)
        return false;
    view_->setMessage(*error_);
    // The page must have added the view to this stack first, as a stacked widget only switches
    // among its own pages.
    stack->setCurrentWidget(view_);
    return true;
}

bool LoadFailureState::isShownIn(const QStackedWidget* stack) const {
    return stack->currentWidget() == view_;
}

} // namespace tarnwick::dashboard::proxies
