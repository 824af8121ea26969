/*
 * Shows one of five views in a widget stack: introduction, spinner, error, empty notice or map.
 * Showing the page runs a load and then a refresh loop for the ranges that have an interval;
 * hiding it cancels both tasks. Range and privacy changes load again after a short delay. These
 * paths all meet in runLoad, which numbers its loads so that only the latest one stores its data,
 * and updateContent then picks the view from the shared state. The coroutines hold the page
 * through a QPointer and test it after each wait, since the page can be destroyed meanwhile.
 */
#include "dashboard/routemap/page/RouteMapPage.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/routemap/live/LiveRouteLoader.h"
#include "dashboard/routemap/page/LocalLocation.h"
#include "dashboard/routemap/page/LocalNode.h"
#include "dashboard/routemap/view/GeoMapCanvasView.h"
#include "dashboard/routemap/view/RouteMapOnboardingView.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <exception>

namespace tarnwick::routemap {

namespace {

// Written when the introduction is completed; changing this key would show the introduction again
// to users who have already finished it.
const QString kOnboardingKey = QStringLiteral("routeMap.hasSeenOnboarding");

QString text(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

// A known local node alone is enough for the map to count as filled.
bool isEmpty(const RouteMapData& data) {
    return !data.localNode && data.proxyNodes.isEmpty() && data.transitRoutes.isEmpty();
}

// No value for a range that has no statistics window; runLoad then reads no stored records for it.
std::optional<dashboard::traffic::TimeWindow> trafficWindow(RouteMapTimeRange range) {
    const std::optional<StatisticsWindow> window = statisticsWindow(range);
    if (!window)
        return std::nullopt;
    switch (*window) {
    case StatisticsWindow::today:
        return dashboard::traffic::TimeWindow::today;
    case StatisticsWindow::thisMonth:
        return dashboard::traffic::TimeWindow::thisMonth;
    case StatisticsWindow::lastMonth:
        return dashboard::traffic::TimeWindow::lastMonth;
    }
    return std::nullopt;
}

// The two month ranges have no interval, so they are loaded only when the page is shown, on a
// change of range or privacy mode, and on retry.
std::optional<std::chrono::milliseconds> refreshInterval(RouteMapTimeRange range) {
    switch (range) {
    case RouteMapTimeRange::live:
        return RouteMapPage::kLiveInterval;
    case RouteMapTimeRange::today:
        return RouteMapPage::kTodayInterval;
    case RouteMapTimeRange::thisMonth:
    case RouteMapTimeRange::lastMonth:
        break;
    }
    return std::nullopt;
}

// A missing key reads as false. Text is accepted as well as a real boolean, because QSettings can
// hand back values from a file as strings.
bool readFlag(const QSettings& settings, const QString& key) {
    const QVariant stored = settings.value(key);
    return stored.isValid() && (stored.toString() == QLatin1String("true") || stored.toBool());
}

} // namespace

RouteMapPage::RouteMapPage(RouteMapPageServices services, RouteMapTimeRange range, QWidget* parent)
    : QStackedWidget(parent)
    , services_(std::move(services))
    , range_(range)
    , hasSeenOnboarding_(readFlag(services_.preferences, kOnboardingKey)) {
    setObjectName(QStringLiteral("routeMapPage"));

    spinner_ = new QWidget(this);
    spinner_->setObjectName(QStringLiteral("routeMapSpinner"));
    auto* spinnerLayout = new QVBoxLayout(spinner_);
    spinnerLayout->addStretch();
    spinnerLayout->addWidget(dashboard::pageSpinner(spinner_), 0, Qt::AlignHCenter);
    spinnerLayout->addStretch();
    addWidget(spinner_);

    QLabel* errorTitle = nullptr;
    // The message label is kept in a member because its text changes with each failure; the empty
    // view's texts are set once below.
    errorView_ = makeStateView(dashboard::warningPixmap(), &errorTitle, &errorText_, true);
    errorView_->setObjectName(QStringLiteral("routeMapError"));
    errorTitle->setText(text("routeMap.error.title"));
    addWidget(errorView_);

    QLabel* emptyTitle = nullptr;
    QLabel* emptyText = nullptr;
    emptyView_ = makeStateView(QPixmap::fromImage(symbols::symbolImage(
                                   QStringLiteral("globe.asia.australia"),
                                   palette().color(QPalette::PlaceholderText), QSizeF(56, 56), 48, 0)),
                               &emptyTitle, &emptyText, false);
    emptyView_->setObjectName(QStringLiteral("routeMapEmpty"));
    emptyTitle->setText(text("routeMap.empty.title"));
    emptyText->setText(text("routeMap.empty.description"));
    addWidget(emptyView_);

    canvas_ = new GeoMapCanvasView(services_.themes, services_.clock, this);
    canvas_->setLiveMode(true);
    // The setter ignores a range equal to the current one, so the canvas has to be told the first
    // range here.
    canvas_->setTimeRange(range_);
    addWidget(canvas_);

    if (!hasSeenOnboarding_) {
        introduction_ = new RouteMapOnboardingView(
            services_.audio, services_.typewriter, services_.clock, services_.videoPath,
            [this] { completeOnboarding(); }, this);
        addWidget(introduction_);
    }

    // Privacy mode decides where the local node sits, so a switch needs a new load and not just a
    // repaint. It reloads even while the page is hidden.
    connect(&services_.privacy, &dashboard::PrivacyManager::enabledChanged, this,
            [this] { scheduleReload(); });
    updateContent();
}

RouteMapPage::~RouteMapPage() {
    // A delayed reload still waiting sees the cancelled token and ends without touching the page.
    lifetime_.cancel();
}

// Builds a centred column of icon, title and message, and hands the two labels back through
// `title` and `message`, which must not be null. The widgets belong to the page through their
// parents.
QWidget* RouteMapPage::makeStateView(const QPixmap& symbol, QLabel** title, QLabel** message,
                                     bool withRetry) {
    auto* view = new QWidget(this);
    auto* layout = new QVBoxLayout(view);
    layout->setSpacing(12);
    layout->addStretch();
    auto* icon = new QLabel(view);
    icon->setPixmap(symbol);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    *title = new QLabel(view);
    QFont headline = (*title)->font();
    headline.setBold(true);
    headline.setPixelSize(13);
    (*title)->setFont(headline);
    (*title)->setAlignment(Qt::AlignCenter);
    layout->addWidget(*title);
    *message = new QLabel(view);
    // The message can be the text of an exception, so it is shown as plain text: characters such
    // as "<" appear as they are instead of being read as markup.
    QFont caption = (*message)->font();
    caption.setPixelSize(10);
    (*message)->setFont(caption);
    (*message)->setTextFormat(Qt::PlainText);
    (*message)->setWordWrap(true);
    (*message)->setAlignment(Qt::AlignCenter);
    QPalette secondary = (*message)->palette();
    secondary.setColor(QPalette::WindowText, palette().color(QPalette::PlaceholderText));
    (*message)->setPalette(secondary);
    layout->addWidget(*message);
    if (withRetry) {
        auto* button = new QPushButton(text("common.retry"), view);
        button->setObjectName(QStringLiteral("routeMapRetry"));
        connect(button, &QPushButton::clicked, this, &RouteMapPage::retry);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    return view;
}

// The delayed reload reads the range when it runs, not now. After two quick changes both reloads
// therefore fetch the range chosen last.
void RouteMapPage::setTimeRange(RouteMapTimeRange range) {
    if (range == range_)
        return;
    range_ = range;
    canvas_->setTimeRange(range);
    scheduleReload();
    // The loop of the old range ends here; the new range gets its own while the page is shown.
    if (isVisible()) {
        stopRefreshTask();
        startRefreshTask();
    }
}

// Runs detached, so hiding the page does not cancel it; its result is still stored unless a newer
// load has begun.
void RouteMapPage::retry() {
    async::runDetached(runLoad(QPointer<RouteMapPage>(this)), QStringLiteral("RouteMap"),
                       QStringLiteral("Route map load"));
}

void RouteMapPage::showEvent(QShowEvent* event) {
    QStackedWidget::showEvent(event);
    QPointer<RouteMapPage> self(this);
    appear_.replace([self](async::CancellationToken token) { return appear(self, token); });
}

void RouteMapPage::hideEvent(QHideEvent* event) {
    QStackedWidget::hideEvent(event);
    // Both are needed: the page may be hidden while its first load still runs, before any refresh
    // loop exists.
    appear_.cancel();
    stopRefreshTask();
}

// The first load is awaited before the loop starts, so the loop can begin with a wait.
QCoro::Task<void> RouteMapPage::appear(QPointer<RouteMapPage> self, async::CancellationToken token) {
    self->services_.location.startMonitoring();
    co_await runLoad(self);
    // If the page was hidden during the load, the token is cancelled and no loop may start. The
    // load itself takes no token, so its result has already been stored.
    if (token.isCancelled() || !self)
        co_return;
    self->startRefreshTask();
}

// Calls are not merged: each one starts its own wait and load, and the load number in runLoad
// settles which result counts.
void RouteMapPage::scheduleReload() {
    async::runDetached(reloadAfter(QPointer<RouteMapPage>(this), lifetime_, &services_.clock, kChangeDelay),
                       QStringLiteral("RouteMap"), QStringLiteral("Route map reload"));
}

// The token first: it is cancelled inside the destructor, while `self` still points at it.
QCoro::Task<void> RouteMapPage::reloadAfter(QPointer<RouteMapPage> self, async::CancellationToken token,
                                            async::Clock* clock, std::chrono::milliseconds delay) {
    co_await clock->sleepFor(delay, token);
    if (token.isCancelled() || !self)
        co_return;
    co_await runLoad(self);
}

void RouteMapPage::startRefreshTask() {
    const std::optional<std::chrono::milliseconds> interval = refreshInterval(range_);
    if (!interval)
        return;
    QPointer<RouteMapPage> self(this);
    async::Clock* clock = &services_.clock;
    // The range is copied so that the loop can notice when the page has moved on to another one.
    const RouteMapTimeRange range = range_;
    const std::chrono::milliseconds every = *interval;
    refresh_.replace([self, clock, range, every](async::CancellationToken token) {
        return refreshLoop(self, clock, range, every, token);
    });
}

void RouteMapPage::stopRefreshTask() {
    refresh_.cancel();
}

// Sleeps first, then loads, and waits for the load to finish before sleeping again. A slow load
// thus delays the next one, and the loop never runs two of its own at once.
QCoro::Task<void> RouteMapPage::refreshLoop(QPointer<RouteMapPage> self, async::Clock* clock,
                                            RouteMapTimeRange range, std::chrono::milliseconds interval,
                                            async::CancellationToken token) {
    while (!token.isCancelled()) {
        co_await clock->sleepFor(interval, token);
        // The pointer is tested before the range is read through it, as the page may have gone
        // during the sleep.
        if (token.isCancelled() || !self || self->range_ != range)
            co_return;
        co_await runLoad(self);
    }
}

// Gathers everything in local variables and writes to the page only at the end, so the old data
// stay visible while a load is under way.
QCoro::Task<void> RouteMapPage::runLoad(QPointer<RouteMapPage> self) {
    if (!self)
        co_return;
    // If load 5 is still waiting when load 6 starts, latestLoad_ becomes 6 and load 5 is dropped
    // when it returns. The loading flag then stays set until load 6 is done.
    const quint64 load = ++self->latestLoad_;
    self->isLoading_ = true;
    self->updateContent();

    RouteMapData data;
    data.localNode = buildLocalNode(self->services_.privacy, self->services_.location.location());
    const RouteMapTimeRange range = self->range_;
    // Taken before the first wait, so the coroutine need not go through the page for it
    // afterwards.
    dashboard::traffic::TrafficStatsReader* reader = &self->services_.reader;
    std::optional<QString> failure;
    if (range == RouteMapTimeRange::live) {
        // The factory may be unset, in which case a null source is passed on. The shared pointer
        // keeps a source alive across the wait.
        std::shared_ptr<LiveCoreSource> core = self->services_.core ? self->services_.core() : nullptr;
        const LiveRouteData live = co_await loadLiveRouteData(core, reader);
        data.proxyNodes = live.proxyNodes;
        data.transitRoutes = live.transitRoutes;
    } else if (const std::optional<dashboard::traffic::TimeWindow> window = trafficWindow(range)) {
        reader->openDatabase();
        QList<ProxyLocationRecord> records;
        try {
            records = co_await reader->fetchProxyLocations(*window);
        } catch (const std::exception& error) {
            log::report(log::Level::Warning, "RouteMap",
                        "Stored proxy locations not read: " + categorisedLogText(error));
            // The failure does not end the load: the records stay empty, and the message is stored
            // below together with the local node.
            failure = QString::fromUtf8(error.what());
        }
        for (const ProxyLocationRecord& record : records) {
            if (isNonProxyName(record.name) || !isPlaceable(record))
                continue;
            // The stored name serves as the node's id and as its display name when the record has
            // neither city nor country. Stored ranges yield no transit routes.
            data.proxyNodes.append(locationNode(record, record.name, record.name));
        }
    }
    // A later load has started meanwhile: it decides what is shown.
    if (!self || load != self->latestLoad_)
        co_return;
    self->geoData_ = std::move(data);
    // Assigned even when there was no failure, which clears the error of an earlier load.
    self->errorMessage_ = failure;
    self->isLoading_ = false;
    self->canvas_->setData(self->geoData_);
    self->updateContent();
}

// Passed to the introduction as its callback. The flag has to be set and the view removed before
// updateContent, which would otherwise pick the introduction again.
void RouteMapPage::completeOnboarding() {
    services_.preferences.setValue(kOnboardingKey, true);
    hasSeenOnboarding_ = true;
    if (introduction_) {
        removeWidget(introduction_);
        // The introduction may still be running the code that called back here, so it is deleted
        // later from the event loop.
        introduction_->deleteLater();
        introduction_ = nullptr;
    }
    updateContent();
    // The page content comes in over half a second.
    auto* effect = new QGraphicsOpacityEffect(currentWidget());
    currentWidget()->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", effect);
    fade->setDuration(500);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    // Remembered because another view may be current by the time the fade ends; the effect must
    // come off the widget that got it.
    QWidget* faded = currentWidget();
    connect(fade, &QPropertyAnimation::finished, faded, [faded] { faded->setGraphicsEffect(nullptr); });
    fade->start();
}

// The order of the tests is the priority. A failed load with a known local node shows the error
// although the data are not empty, and a reload over existing data keeps the map instead of
// flashing the spinner.
void RouteMapPage::updateContent() {
    Content next;
    QWidget* shown = nullptr;
    if (!hasSeenOnboarding_ && introduction_) {
        next = Content::introduction;
        shown = introduction_;
    } else if (isLoading_ && isEmpty(geoData_)) {
        next = Content::spinner;
        shown = spinner_;
    } else if (errorMessage_) {
        next = Content::error;
        shown = errorView_;
        errorText_->setText(*errorMessage_);
    } else if (isEmpty(geoData_)) {
        next = Content::empty;
        shown = emptyView_;
    } else {
        next = Content::map;
        shown = canvas_;
    }
    content_ = next;
    if (currentWidget() != shown)
        setCurrentWidget(shown);
    // Emitted on every call, even when the view stays the same, since the data or the loading
    // state may have changed.
    Q_EMIT changed();
}

} // namespace tarnwick::routemap

#include "moc_RouteMapPage.cpp"
