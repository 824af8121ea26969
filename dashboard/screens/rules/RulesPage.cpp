/*
 * Shows the core's rules in a table, or an error view with a retry in its place. Showing the page
 * starts a load in the task slot and hiding it cancels that load. The load fills the table with
 * rules first, then reads the match counts from the statistics reader and adds them. A confirmed
 * reset clears the stored counts and then the shown ones. Both coroutines hold the page through a
 * QPointer and check it after each wait.
 */
#include "dashboard/screens/rules/RulesPage.h"

#include "common/i18n/Localization.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/ReplyFailure.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/window/ModalQuestion.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace tarnwick::dashboard {

RulesPage::RulesPage(RulesPageServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("rulesPage"));
    stack_ = new QStackedWidget(this);
    table_ = new RulesTable(services_.settings, services_.processIcons, services_.groupIcons, stack_);
    errorView_ = new ErrorStateView(
        i18n::localized(QStringLiteral("rules.error.title")), [this] { startLoad(); }, stack_);
    // QStackedWidget makes the first widget added the current one, so the table shows until a load
    // fails.
    stack_->addWidget(table_);
    stack_->addWidget(errorView_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
}

ErrorStateView* RulesPage::shownErrorState() const {
    return stack_->currentWidget() == errorView_ ? errorView_ : nullptr;
}

void RulesPage::startLoad() {
    QPointer<RulesPage> self(this);
    loadTask_.replace([self](async::CancellationToken token) { return load(self, token); });
}

RulesPage::~RulesPage() = default;

void RulesPage::setSearchText(const QString& text) {
    // The model keeps the filter text, so the search still applies after a reload.
    table_->tableModel().setFilterText(text);
}

void RulesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A repeated show event without a hide in between does not start a second load.
    if (shown_)
        return;
    shown_ = true;
    startLoad();
}

void RulesPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shown_ = false;
    loadTask_.cancel();
}

void RulesPage::setLoading(bool loading) {
    // The flag starts out true, so the first load's setLoading(true) emits nothing and the first
    // signal is the false at its end.
    if (isLoading_ == loading)
        return;
    isLoading_ = loading;
    Q_EMIT loadingChanged(loading);
}

// Needs a live page on entry, because the pointer is first checked after the first wait.
QCoro::Task<void> RulesPage::load(QPointer<RulesPage> self, async::CancellationToken token) {
    const std::shared_ptr<api::ClashAPIClient> client =
        self->services_.client ? self->services_.client() : nullptr;
    if (!client)
        co_return;
    self->setLoading(true);
    QList<RuleInfo> rules;
    try {
        auto asking = getRules(*client);
        rules = co_await std::move(asking);
    } catch (const std::exception& error) {
        // Logged by the client. The table keeps what it shows; with no rules, the error state.
        if (self && !token.isCancelled()) {
            if (self->table_->tableModel().rules().isEmpty()) {
                self->errorView_->setMessage(failureText(error));
                self->stack_->setCurrentWidget(self->errorView_);
            }
            self->setLoading(false);
        }
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    // Rules go in before the counts are read, so the rows appear without waiting for the database.
    // Until then the usage column uses the counts of the previous load, or stays blank on the
    // first.
    self->stack_->setCurrentWidget(self->table_);
    self->table_->tableModel().setRules(std::move(rules));
    traffic::TrafficStatsReader* reader = &self->services_.reader;
    reader->openDatabase();
    auto reading = reader->fetchRuleStats(traffic::TimeWindow::total);
    traffic::RuleStats stats = co_await std::move(reading);
    // The page may have been hidden during the read. The counts are then dropped and the flag
    // stays true until a later load ends.
    if (!self || token.isCancelled())
        co_return;
    self->table_->tableModel().setRuleStats(std::move(stats));
    self->setLoading(false);
}

ModalQuestion RulesPage::resetQuestion() {
    ModalQuestion question;
    question.objectName = QStringLiteral("resetRuleUsageQuestion");
    question.title = i18n::localized(QStringLiteral("dashboard.rules.resetUsage"));
    question.message = i18n::localized(QStringLiteral("dashboard.rules.resetMessage"));
    question.confirmText = i18n::localized(QStringLiteral("dashboard.rules.resetConfirm"));
    question.confirmRole = QMessageBox::DestructiveRole;
    return question;
}

void RulesPage::requestResetUsage() {
    // A load still reading could put the old counts back after a reset had cleared them.
    if (isLoading_)
        return;
    const bool confirmed = services_.ask ? services_.ask(resetQuestion()) : askModally(this, resetQuestion());
    if (!confirmed)
        return;
    reset(QPointer<RulesPage>(this));
}

// Takes no cancellation token, so hiding the page does not stop a reset; only the page's deletion
// drops its result.
QCoro::Task<void> RulesPage::reset(QPointer<RulesPage> self) {
    traffic::TrafficStatsReader* reader = &self->services_.reader;
    reader->openDatabase();
    auto clearing = reader->clearRuleStats();
    const bool cleared = co_await std::move(clearing);
    if (!self)
        co_return;
    // Empty stats blank the counts without another read. On failure the shown counts stay, and
    // resetFinished(false) follows actionFailed.
    if (cleared)
        self->table_->tableModel().setRuleStats({});
    else
        Q_EMIT self->actionFailed(ActionFailure::because(kResetRuleUsageAction, QString(),
                                                         QStringLiteral("dashboard.rules.resetFailed")));
    Q_EMIT self->resetFinished(cleared);
}

} // namespace tarnwick::dashboard

#include "moc_RulesPage.cpp"
