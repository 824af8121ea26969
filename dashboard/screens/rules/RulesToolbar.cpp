/*
 * Turns a click on one tool button into the resetRuleUsageRequested signal of the shared
 * PageFilters; no count is touched here.
 */
#include "dashboard/screens/rules/RulesToolbar.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/window/WindowSymbols.h"

namespace tarnwick::dashboard {

RulesToolbar::RulesToolbar(PageFilters& filters, QWidget* parent)
    : ToolbarBlock(QStringLiteral("toolbarBlock.Rules"), parent)
    , filters_(filters) {
    reset_ = addToolButton(QStringLiteral("resetRuleUsageButton"));
    reset_->setToolTip(i18n::localized(QStringLiteral("dashboard.rules.resetUsage")));
    setButtonSymbol(*reset_, QStringLiteral("123.rectangle"), plainColor());
    connect(reset_, &QToolButton::clicked, this, [this] { Q_EMIT filters_.resetRuleUsageRequested(); });
    // pageFlagsChanged reports only later changes, so the lambda also runs once below; otherwise a
    // block built during a load would start enabled.
    const auto refresh = [this] { reset_->setEnabled(!filters_.isLoadingRules); };
    connect(&filters_, &PageFilters::pageFlagsChanged, this, refresh);
    refresh();
}

} // namespace tarnwick::dashboard

#include "moc_RulesToolbar.cpp"
