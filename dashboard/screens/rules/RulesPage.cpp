#include "dashboard/screens/rules/RulesPage.h"

#include "common/i18n/Localization.h"
#include "dashboard/api/ClashAPIClient.h"
#include "dashboard/shell/window/ModalQuestion.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <QVBoxLayout>

namespace tarnwick::dashboard {

RulesPage::RulesPage(RulesPageServices services, QWidget* parent)
    : QWidget(parent)
    , services_(std::move(services)) {
    setObjectName(QStringLiteral("rulesPage"));
    table_ = new RulesTable(services_.settings, services_.processIcons, services_.groupIcons, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
}

RulesPage::~RulesPage() = default;

void RulesPage::setSearchText(const QString& text) {
    table_->tableModel().setFilterText(text);
}

void RulesPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    QPointer<RulesPage> self(this);
    loadTask_.replace([self](async::CancellationToken token) { return load(self, token); });
}

void RulesPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shown_ = false;
    loadTask_.cancel();
}

void RulesPage::setLoading(bool loading) {
    if (isLoading_ == loading)
        return;
    isLoading_ = loading;
    Q_EMIT loadingChanged(loading);
}

QCoro::Task<void> RulesPage::load(QPointer<RulesPage> self, async::CancellationToken token) {
    const std::shared_ptr<ClashAPIClient> client =
        self->services_.client ? self->services_.client() : nullptr;
    if (!client)
        co_return;
    self->setLoading(true);
    QList<RuleInfo> rules;
    try {
        auto asking = client->getRules();
        rules = co_await std::move(asking);
    } catch (const std::exception&) {
        // Logged by the client; the table keeps what it shows.
        if (self && !token.isCancelled())
            self->setLoading(false);
        co_return;
    }
    if (!self || token.isCancelled())
        co_return;
    self->table_->tableModel().setRules(std::move(rules));
    traffic::TrafficStatsReader* reader = &self->services_.reader;
    reader->openDatabase();
    auto reading = reader->fetchRuleStats(traffic::TimeWindow::total);
    traffic::RuleStats stats = co_await std::move(reading);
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
    if (isLoading_)
        return;
    const bool confirmed = services_.ask ? services_.ask(resetQuestion()) : askModally(this, resetQuestion());
    if (!confirmed)
        return;
    reset(QPointer<RulesPage>(this));
}

QCoro::Task<void> RulesPage::reset(QPointer<RulesPage> self) {
    traffic::TrafficStatsReader* reader = &self->services_.reader;
    reader->openDatabase();
    auto clearing = reader->clearRuleStats();
    const bool cleared = co_await std::move(clearing);
    if (!self)
        co_return;
    if (cleared)
        self->table_->tableModel().setRuleStats({});
    Q_EMIT self->resetFinished(cleared);
}

} // namespace tarnwick::dashboard

#include "moc_RulesPage.cpp"
