#pragma once
// The topology page: the core's open connections as a Sankey diagram, fetched when the page is
// shown and 5 seconds after each fetch ends until it is hidden, and 10 ms after privacy mode is
// switched. A spinner shows while the first fetch runs, an error with a retry button while there
// is no graph to keep, and an empty state when no connection has a proxy chain. A failed fetch
// keeps a graph that is on screen. When fetches overlap, the newest one started decides; older
// results are dropped.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "dashboard/topology/SankeyRecords.h"
#include "dashboard/topology/TopologyDataService.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {
class PrivacyManager;
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::topology {

class SankeyDiagramView;

class TopologyPage final : public QWidget {
    Q_OBJECT
public:
    enum class Content { loading, error, diagram, empty };

    // The client for the page's requests; none while the dashboard is not connected to the core.
    using ClientProvider = std::function<std::shared_ptr<api::ClashAPIClient>()>;

    static constexpr std::chrono::seconds kRefreshPeriod{5};
    static constexpr std::chrono::milliseconds kPrivacyReloadDelay{10};

    TopologyPage(ClientProvider clients, PrivacyManager& privacy, async::Clock& clock,
                 QWidget* parent = nullptr);
    ~TopologyPage() override;

    // One fetch and build; the only place that changes the graph, the loading flag and the message.
    QCoro::Task<void> loadData();

    // The router's showing and hiding (showEvent and hideEvent call them).
    void appear();
    void disappear();
    // The error state's button.
    void retry();

    Content content() const { return content_; }
    const SankeyData& sankeyData() const { return sankeyData_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool isActive() const { return active_; }
    bool isRefreshing() const { return refreshTask_.isActive(); }
    SankeyDiagramView& diagram() { return *diagram_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void onPrivacyChanged();
    QCoro::Task<void> refreshLoop(async::CancellationToken token);
    QCoro::Task<void> reloadAfterPrivacySwitch(async::CancellationToken token);
    QCoro::Task<void> loadOnce(async::CancellationToken token);

    ClientProvider clients_;
    QPointer<PrivacyManager> privacy_;
    async::Clock& clock_;
    TopologyDataService dataService_;

    SankeyData sankeyData_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    quint64 newestFetch_ = 0;
    bool active_ = false;
    Content content_ = Content::empty;

    async::TaskSlot refreshTask_;
    async::TaskSlot privacyTask_;
    async::TaskSlot retryTask_;

    QStackedWidget* stack_ = nullptr;
    QWidget* loadingView_ = nullptr;
    QWidget* errorView_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* emptyView_ = nullptr;
    SankeyDiagramView* diagram_ = nullptr;
};

} // namespace tarnwick::dashboard::topology
