#pragma once
// The proxies page: the core's proxy groups in columns (select a node, test a group), or by
// source: the profile's own proxies and the HTTP providers (test the local ones, update a
// provider). Its model (ProxiesModel) holds the lists and busy marks and makes every call to the
// core; the page draws them, owns the cards' expansion, and shows the error state with its Retry
// when a load failed and there is no list to show.

#include "dashboard/api/PageRecords.h"
#include "dashboard/screens/proxies/PageParts.h"
#include "dashboard/screens/proxies/PageServices.h"
#include "dashboard/screens/proxies/ProxyGroupCard.h"
#include "dashboard/screens/proxies/model/ProxiesModel.h"
#include "dashboard/shell/state/ActionNotices.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace tarnwick::dashboard {
class ErrorStateView;
}

namespace tarnwick::dashboard::proxies {

class LocalProxiesCard;
class ProxyProviderCard;

class ProxiesPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpacing = 12;
    static constexpr int kInset = 20;
    // A card's own expand or collapse, and expand-all or collapse-all (ease-in-out).
    static constexpr int kToggleAnimationMs = 200;
    static constexpr int kExpandAllAnimationMs = 300;

    explicit ProxiesPage(ProxiesPageServices services, QWidget* parent = nullptr);
    ~ProxiesPage() override;

    // The shown lists and their columns (row by row, left to right).
    QList<ProxyGroup> filteredGroups() const;
    QList<ProxyProviderInfo> filteredProviders() const;
    QList<QList<ProxyGroup>> groupColumns(int count) const;
    QList<QList<ProxyProviderInfo>> providerColumns(int count) const;

    ProxiesModel& model() { return model_; }
    const ProxiesModel& model() const { return model_; }

    QCoro::Task<void> loadCurrentCategory();
    // The model's loads and actions, as the cards ask them.
    QCoro::Task<void> loadGroups() { return model_.loadGroups(); }
    QCoro::Task<void> loadProviders() { return model_.loadProviders(); }
    void toggleGroup(const ProxyGroup& group);
    void toggleProvider(const ProxyProviderInfo& provider);
    void toggleLocalProxies();
    void setAllExpanded(bool expanded);
    QCoro::Task<void> testGroupDelay(ProxyGroup group) { return model_.testGroupDelay(std::move(group)); }
    QCoro::Task<void> selectNode(ProxyGroup group, QString nodeName) {
        return model_.selectNode(std::move(group), std::move(nodeName));
    }
    QCoro::Task<void> testLocalProxies() { return model_.testLocalProxies(); }
    QCoro::Task<void> updateProvider(ProxyProviderInfo provider) {
        return model_.updateProvider(std::move(provider));
    }

    const QList<ProxyGroup>& proxyGroups() const { return model_.proxyGroups(); }
    const QList<ProxyNode>& localProxies() const { return model_.localProxies(); }
    const QList<ProxyProviderInfo>& proxyProviders() const { return model_.proxyProviders(); }
    const QSet<QString>& expandedGroupIds() const { return expandedGroupIds_; }
    const QSet<QString>& expandedProviderIds() const { return expandedProviderIds_; }
    bool isLocalProxiesExpanded() const { return isLocalProxiesExpanded_; }
    bool isTestingLocalProxies() const { return model_.isTestingLocalProxies(); }
    const std::optional<QString>& testingGroupId() const { return model_.testingGroupId(); }
    const std::optional<QString>& selectingNode() const { return model_.selectingNode(); }
    const QSet<QString>& updatingProviders() const { return model_.updatingProviders(); }
    // The text of the last failed load of the category shown, until a load of it succeeds.
    const std::optional<QString>& loadError() const { return load_.error(); }
    // The error state, or null while the cards show.
    ErrorStateView* shownErrorState() const;
    // Whether the core runs, as the dashboard last found it. While it does not, the lists shown
    // are the last ones read and a strip over them says the core is gone; when it runs again the
    // page reads them afresh.
    void setCoreRunning(bool running);
    // The strip's text while shown.
    std::optional<QString> shownCoreGone() const;

    // The cards as shown now (none when not shown).
    ProxyGroupCard* groupCard(const QString& id) const;
    LocalProxiesCard* localCard() const { return localCard_; }
    ProxyProviderCard* providerCard(const QString& name) const;
    // The card columns of the category shown.
    QList<QList<QWidget*>> shownColumns() const;
    QScrollArea* scrollArea() const { return scroll_; }
    // Whether a card is still moving to its new expansion, and a jump of every such card to
    // its end.
    bool isAnimating() const;
    void finishAnimations();

    // For tests and benchmarks: lists as a load would leave them.
    void setProxyGroups(QList<ProxyGroup> groups) { model_.setProxyGroups(std::move(groups)); }
    void setSubscriptionLists(QList<ProxyProviderInfo> providers, QList<ProxyNode> local) {
        model_.setSubscriptionLists(std::move(providers), std::move(local));
    }

    // The client the page reads through; none while the app has no core.
    std::shared_ptr<api::ClashAPIClient> client() const { return model_.client(); }

Q_SIGNALS:
    // After every load that changed a list, successful or not.
    void loadFinished();
    // An action the user started failed; the window shows it (ActionNotices).
    void actionFailed(const tarnwick::dashboard::ActionFailure& failure);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    // Renders with the cards' expansion changes shown over `ms`.
    void renderAnimated(int ms);
    QList<ExpandableCard*> cards() const;
    void renderGroups(int columns);
    void renderSubscriptions(int columns);
    void ensureColumns(int count);
    bool hasListsToShow() const;
    void startLoad();
    void settleLoad(const std::optional<QString>& failure);

    ProxiesPageServices services_;
    ProxiesModel model_;
    CardMetrics metrics_;

    QSet<QString> expandedGroupIds_;
    bool isLocalProxiesExpanded_ = false;
    QSet<QString> expandedProviderIds_;

    QStackedWidget* stack_;
    QWidget* coreGoneRow_;
    QLabel* coreGoneText_;
    bool coreGone_ = false;
    LoadFailureState load_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
    QHBoxLayout* columnsLayout_;
    QList<QVBoxLayout*> columns_;
    QList<QWidget*> columnWidgets_;
    QHash<QString, ProxyGroupCard*> groupCards_;
    QHash<QString, ProxyProviderCard*> providerCards_;
    LocalProxiesCard* localCard_ = nullptr;
    QList<QList<QWidget*>> shown_;
    bool cardsMade_ = false;
    int expansionDurationMs_ = 0;
};

} // namespace tarnwick::dashboard::proxies
