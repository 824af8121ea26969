#pragma once
// The traffic statistics page: the reader's rows for the toolbar's category in the table, or a
// spinner, an empty state or an error with a retry button. While shown it reloads when shown, when
// the category changes, when the toolbar asks, and 10 seconds after each load; when hidden it
// stops and drops the reader's connection.
//
// The dashboard shell feeds it the toolbar's state through setCategory, setSearchText and
// requestRefresh; showing and hiding the page (by its router) starts and stops it.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QSettings;
class QStackedWidget;

namespace tarnwick::dashboard::traffic {

class TrafficIconSource;
class TrafficStatisticsTable;

class TrafficStatisticsPage final : public QWidget {
    Q_OBJECT
public:
    enum class Content { error, loading, empty, table };

    TrafficStatisticsPage(TrafficStatsReader& reader, async::Clock& clock, TrafficIconSource& icons,
                          QSettings& settings, QWidget* parent = nullptr);
    ~TrafficStatisticsPage() override;

    // The toolbar's category; a change while shown reloads at once.
    void setCategory(TrafficCategory category);
    TrafficCategory category() const { return category_; }
    // The toolbar's search text: filters the rows shown.
    void setSearchText(const QString& text);
    // The toolbar's refresh button; nothing happens while the page is hidden.
    void requestRefresh();

    // What the page shows now.
    Content content() const { return content_; }
    TrafficStatisticsTable& table() { return *table_; }
    bool isActive() const { return active_; }

    // The router's showing and hiding; showEvent and hideEvent call them.
    void appear();
    void disappear();
    // The error state's button.
    void retry();

    static constexpr std::chrono::seconds kRefreshPeriod{10};

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void render();
    void startRefresh();
    QCoro::Task<void> autoRefresh(async::CancellationToken token);

    QPointer<TrafficStatsReader> reader_;
    async::Clock& clock_;
    TrafficCategory category_ = TrafficCategory::proxy;
    QString searchText_;
    bool active_ = false;
    Content content_ = Content::empty;
    async::TaskSlot loop_;

    QStackedWidget* stack_ = nullptr;
    QWidget* errorView_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    QWidget* loadingView_ = nullptr;
    QWidget* emptyView_ = nullptr;
    TrafficStatisticsTable* table_ = nullptr;
};

} // namespace tarnwick::dashboard::traffic
