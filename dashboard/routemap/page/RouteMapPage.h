#pragma once
// The dashboard's route map page. For the toolbar's time range it loads the live routes (the
// core's connections at stored locations) or the stored locations of a past range, adds the
// user's own node, reloads every 10 s (live) or 60 s (today), 10 ms after a range or privacy
// change, and shows the introduction on first use, then a spinner, the error or empty state, or
// the map. Loads may overlap: the one started last decides what is shown.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "dashboard/routemap/RouteMapRecords.h"

#include <QPointer>
#include <QStackedWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPixmap;
class QSettings;

namespace tarnwick::dashboard {
class PrivacyManager;
namespace traffic {
class TrafficStatsReader;
}
} // namespace tarnwick::dashboard

namespace tarnwick::routemap {

class GeoMapCanvasView;
class LiveCoreSource;
class LocalLocationSource;
class RouteMapAudioManager;
class RouteMapOnboardingView;
class RouteMapThemeManager;
class TypewriterState;

struct RouteMapPageServices {
    async::Clock& clock;
    // Holds "routeMap.hasSeenOnboarding".
    QSettings& preferences;
    dashboard::traffic::TrafficStatsReader& reader;
    dashboard::PrivacyManager& privacy;
    RouteMapAudioManager& audio;
    RouteMapThemeManager& themes;
    LocalLocationSource& location;
    TypewriterState& typewriter;
    // The core's client while the dashboard is connected, else null.
    std::function<std::shared_ptr<LiveCoreSource>()> core;
    // The introduction's clip; empty for none.
    QString videoPath;
};

class RouteMapPage : public QStackedWidget {
    Q_OBJECT
public:
    enum class Content { introduction, spinner, error, empty, map };

    static constexpr std::chrono::milliseconds kChangeDelay{10};
    static constexpr std::chrono::seconds kLiveInterval{10};
    static constexpr std::chrono::seconds kTodayInterval{60};

    RouteMapPage(RouteMapPageServices services, RouteMapTimeRange range, QWidget* parent = nullptr);
    ~RouteMapPage() override;

    RouteMapTimeRange timeRange() const { return range_; }
    // The toolbar's picker: reloads 10 ms later and runs the reload loop of the new range.
    void setTimeRange(RouteMapTimeRange range);

    Content content() const { return content_; }
    const RouteMapData& geoData() const { return geoData_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool hasSeenOnboarding() const { return hasSeenOnboarding_; }
    bool isRefreshLoopRunning() const { return refresh_.isActive(); }

    RouteMapOnboardingView* introduction() const { return introduction_; }
    GeoMapCanvasView* canvas() const { return canvas_; }
    QWidget* errorView() const { return errorView_; }
    QWidget* emptyView() const { return emptyView_; }

    // The error state's retry button.
    void retry();

Q_SIGNALS:
    // Data, loading, error or content changed.
    void changed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    static QCoro::Task<void> runLoad(QPointer<RouteMapPage> self);
    static QCoro::Task<void> appear(QPointer<RouteMapPage> self, async::CancellationToken token);
    static QCoro::Task<void> reloadAfter(QPointer<RouteMapPage> self, async::CancellationToken token,
                                         async::Clock* clock, std::chrono::milliseconds delay);
    static QCoro::Task<void> refreshLoop(QPointer<RouteMapPage> self, async::Clock* clock,
                                         RouteMapTimeRange range, std::chrono::milliseconds interval,
                                         async::CancellationToken token);
    void startRefreshTask();
    void stopRefreshTask();
    void scheduleReload();
    void completeOnboarding();
    void updateContent();
    QWidget* makeStateView(const QPixmap& symbol, QLabel** title, QLabel** message, bool withRetry);

    RouteMapPageServices services_;
    RouteMapTimeRange range_;
    RouteMapData geoData_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    bool hasSeenOnboarding_ = false;
    Content content_ = Content::spinner;
    quint64 latestLoad_ = 0;

    async::TaskSlot appear_;
    async::TaskSlot refresh_;
    // Cancelled when the page goes: ends the delays before reloads after a change.
    async::CancellationToken lifetime_;

    RouteMapOnboardingView* introduction_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* errorView_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* emptyView_ = nullptr;
    GeoMapCanvasView* canvas_ = nullptr;
};

} // namespace tarnwick::routemap
