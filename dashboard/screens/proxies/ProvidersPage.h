#pragma once
// The providers page: the core's rule providers in two columns, each updatable on its own or all
// at once from the toolbar, the empty state, and the placeholder of the geo category. Loads when
// shown and on every category change; a failed load keeps the list it has, and with none shows
// the error state and its Retry.

#include "dashboard/api/PageRecords.h"
#include "dashboard/screens/proxies/PageParts.h"
#include "dashboard/screens/proxies/PageServices.h"
#include "dashboard/shell/state/ActionNotices.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::dashboard {
class ErrorStateView;
class PageFilters;
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::proxies {

class RuleProviderRow;

class ProvidersPage : public QWidget {
    Q_OBJECT
public:
    ProvidersPage(ApiClientSource client, PageFilters& filters, QWidget* parent = nullptr);
    ~ProvidersPage() override;

    QList<RuleProviderInfo> filteredRuleProviders() const;
    QCoro::Task<void> loadRuleProviders();
    QCoro::Task<void> updateProvider(RuleProviderInfo provider);
    QCoro::Task<void> refreshAllProviders();

    const QList<RuleProviderInfo>& ruleProviders() const { return ruleProviders_; }
    const QSet<QString>& updatingProviders() const { return updatingProviders_; }
    void setRuleProviders(QList<RuleProviderInfo> providers);

    // What shows now.
    enum class Content { geoPlaceholder, emptyState, errorState, list };
    Content content() const;
    ErrorStateView* errorState() const { return load_.view(); }
    // The text of the last failed load, until a load succeeds.
    const std::optional<QString>& loadError() const { return load_.error(); }
    // The rows of the left and right columns, top to bottom.
    QList<QList<RuleProviderRow*>> rowColumns() const;
    RuleProviderRow* row(const QString& name) const { return rows_.value(name); }

    // The client the page reads through; none while the app has no core.
    std::shared_ptr<api::ClashAPIClient> client() const;

Q_SIGNALS:
    void loadFinished();
    // An action the user started failed; the window shows it (ActionNotices).
    void actionFailed(const tarnwick::dashboard::ActionFailure& failure);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void startLoad();

    static QCoro::Task<void> loadTask(QPointer<ProvidersPage> self,
                                      std::shared_ptr<api::ClashAPIClient> client);
    static QCoro::Task<void> updateTask(QPointer<ProvidersPage> self, RuleProviderInfo provider);
    static QCoro::Task<void> refreshAllTask(QPointer<ProvidersPage> self, QPointer<PageFilters> filters);

    ApiClientSource clientSource_;
    PageFilters& filters_;
    QList<RuleProviderInfo> ruleProviders_;
    QSet<QString> updatingProviders_;

    QStackedWidget* stack_;
    QWidget* geo_;
    QWidget* empty_;
    LoadFailureState load_;
    QScrollArea* scroll_;
    QWidget* list_;
    QList<QVBoxLayout*> columns_;
    QHash<QString, RuleProviderRow*> rows_;
    QList<QList<RuleProviderRow*>> shown_;
};

} // namespace tarnwick::dashboard::proxies
