/*
 * Builds the four stacked views and shows one of them, chosen from the loading flag, the error
 * message and the stored graph. The refresh loop, the retry button and the privacy switch run as
 * separate tasks, yet they all meet in loadData, which numbers its fetches so that a late result
 * can be told from the current one. The coroutines can outlive the page while suspended, so code
 * that touches members after a wait goes through a QPointer first.
 */
#include "dashboard/topology/view/TopologyPage.h"

#include "common/i18n/Localization.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/ReplyFailure.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/topology/view/SankeyDiagramView.h"

#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

namespace tarnwick::dashboard::topology {

namespace {

// A fixed text, as the dashboard's other pages show it before the first connection.
const QString kNotConnected = QStringLiteral("Not connected to core");

// The widget's own text colour at 60 % opacity, read once: the result does not follow later
// palette changes.
QColor secondaryColour(const QWidget* widget) {
    QColor c = widget->palette().color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

void makeCaption(QLabel* label) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, secondaryColour(label));
    label->setPalette(pal);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
}

QLabel* stateSymbolLabel(const QString& symbol, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(QPixmap::fromImage(symbols::symbolImage(symbol, colour, QSizeF(56, 56), 48, 0)));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Adds only the upper stretch. The caller must add a matching one after its last widget, or the
// content sinks to the bottom instead of standing in the middle.
QVBoxLayout* centredColumn(QWidget* view) {
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    column->addStretch(1);
    return column;
}

} // namespace

TopologyPage::TopologyPage(ClientProvider clients, PrivacyManager& privacy, async::Clock& clock,
                           QWidget* parent)
    : QWidget(parent)
    , clients_(std::move(clients))
    , privacy_(&privacy)
    , clock_(clock)
    , dataService_(privacy) {
    stack_ = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stack_);

    loadingView_ = new QWidget(stack_);
    {
        QVBoxLayout* column = centredColumn(loadingView_);
        column->addWidget(pageSpinner(loadingView_), 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    errorView_ = new QWidget(stack_);
    {
        QVBoxLayout* column = centredColumn(errorView_);
        column->addWidget(warningSymbol(errorView_));
        auto* title = centredLabel(i18n::localized(QStringLiteral("topology.error.title")), errorView_);
        makeHeadline(title);
        column->addWidget(title);
        errorText_ = centredLabel(QString(), errorView_);
        makeCaption(errorText_);
        column->addWidget(errorText_);
        auto* retryButton = new QPushButton(i18n::localized(QStringLiteral("common.retry")), errorView_);
        connect(retryButton, &QPushButton::clicked, this, &TopologyPage::retry);
        column->addWidget(retryButton, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    emptyView_ = new QWidget(stack_);
    {
        QVBoxLayout* column = centredColumn(emptyView_);
        column->addWidget(
            stateSymbolLabel(QStringLiteral("point.bottomleft.forward.to.point.topright.scurvepath"),
                             secondaryColour(this), emptyView_));
        auto* title = centredLabel(i18n::localized(QStringLiteral("topology.empty.title")), emptyView_);
        makeHeadline(title);
        column->addWidget(title);
        auto* description =
            centredLabel(i18n::localized(QStringLiteral("topology.empty.description")), emptyView_);
        makeCaption(description);
        column->addWidget(description);
        column->addStretch(1);
    }
    diagram_ = new SankeyDiagramView(clock, stack_);
    stack_->addWidget(loadingView_);
    stack_->addWidget(errorView_);
    stack_->addWidget(emptyView_);
    stack_->addWidget(diagram_);

    connect(&privacy, &PrivacyManager::enabledChanged, this, &TopologyPage::onPrivacyChanged);
    // Nothing is loading, failed or stored yet, so this first call selects the empty view until a
    // fetch starts.
    render();
}

TopologyPage::~TopologyPage() {
    refreshTask_.cancel();
    privacyTask_.cancel();
    retryTask_.cancel();
}

// The order of the tests matters. Loading comes first, so a retry replaces the error view with the
// spinner although the old message is still set. The error comes before the diagram, so losing the
// client shows its message even while a graph is stored.
void TopologyPage::render() {
    if (isLoading_ && sankeyData_.nodes.isEmpty()) {
        content_ = Content::loading;
        stack_->setCurrentWidget(loadingView_);
    } else if (errorMessage_) {
        content_ = Content::error;
        errorText_->setText(*errorMessage_);
        stack_->setCurrentWidget(errorView_);
    } else if (!sankeyData_.nodes.isEmpty()) {
        content_ = Content::diagram;
        stack_->setCurrentWidget(diagram_);
    } else {
        content_ = Content::empty;
        stack_->setCurrentWidget(emptyView_);
    }
}

QCoro::Task<void> TopologyPage::loadData() {
    // Taken before the first suspension, while the page surely exists; it turns null if the page
    // is destroyed during the request.
    const QPointer<TopologyPage> self(this);
    // The provider is asked anew for each fetch, so a changed connection is picked up. The local
    // shared pointer keeps the client alive until the reply is in.
    std::shared_ptr<api::ClashAPIClient> client = clients_ ? clients_() : nullptr;
    // Whatever started before this call no longer decides what is shown.
    const quint64 fetch = ++newestFetch_;
    if (!client) {
        errorMessage_ = kNotConnected;
        isLoading_ = false; // no fetch of ours is running whose result would count
        render();
        co_return;
    }
    isLoading_ = true;
    render();

    std::optional<api::ConnectionsResponse> response;
    QString failure;
    // Exceptions end here as text. One that escaped would also end the refresh loop, which awaits
    // this coroutine.
    try {
        auto fetching = client->getConnections();
        response = co_await std::move(fetching);
    } catch (const std::exception& e) {
        failure = failureText(e);
    } catch (...) {
        failure = i18n::localized(QStringLiteral("dashboard.error.unknown"));
    }
    // The page must be tested before its counter is read. If fetch 1 is still waiting when fetch 2
    // starts, the counter is 2, so fetch 1 returns here and leaves the loading flag for fetch 2 to
    // clear.
    if (!self || fetch != self->newestFetch_)
        co_return;
    if (response) {
        // A reply without a connection list counts as one with no connections, not as a failure.
        const QList<api::ConnectionInfo> none;
        self->sankeyData_ =
            self->dataService_.buildSankeyData(response->connections ? *response->connections : none);
        self->diagram_->setData(self->sankeyData_);
        self->errorMessage_.reset();
    } else if (self->sankeyData_.nodes.isEmpty()) {
        self->errorMessage_ = failure;
    }
    self->isLoading_ = false;
    self->render();
}

// The token is checked only before the load starts, since loadData takes none. Nothing of the page
// is used after the wait, so no QPointer is needed.
QCoro::Task<void> TopologyPage::loadOnce(async::CancellationToken token) {
    if (token.isCancelled())
        co_return;
    auto loading = loadData();
    co_await std::move(loading);
}

// The flag makes repeated calls harmless; without it a second one would start the loop over and
// fetch at once.
void TopologyPage::appear() {
    if (active_)
        return;
    active_ = true;
    // The lambda is no coroutine itself: it passes the page and the token on as arguments, so the
    // running loop does not depend on the lambda's captures.
    refreshTask_.replace([this](async::CancellationToken token) { return refreshLoop(token); });
}

void TopologyPage::disappear() {
    if (!active_)
        return;
    // Cleared first, so that a privacy switch from now on starts no reload.
    active_ = false;
    refreshTask_.cancel();
    privacyTask_.cancel();
}

void TopologyPage::retry() {
    retryTask_.replace([this](async::CancellationToken token) { return loadOnce(token); });
}

void TopologyPage::onPrivacyChanged() {
    if (!active_)
        return; // showing the page fetches anew anyway
    // An extra load beside the refresh loop, which keeps its own rhythm.
    privacyTask_.replace([this](async::CancellationToken token) { return reloadAfterPrivacySwitch(token); });
}

// Each wait begins when the fetch before it has ended, so the loop never overlaps its own fetches:
// if the first takes 2 s, the second starts at 7 s, not at 5 s.
QCoro::Task<void> TopologyPage::refreshLoop(async::CancellationToken token) {
    const QPointer<TopologyPage> self(this);
    // Copied out of the page so that the wait does not reach through it; the clock itself must
    // outlive the loop.
    async::Clock* clock = &clock_;
    {
        auto first = loadData();
        co_await std::move(first);
    }
    for (;;) {
        // The page may have gone or been hidden during the fetch as well as during the sleep,
        // hence a check after both.
        if (!self || token.isCancelled())
            co_return;
        co_await clock->sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshPeriod),
                                 token);
        if (!self || token.isCancelled())
            co_return;
        auto next = self->loadData();
        co_await std::move(next);
    }
}

QCoro::Task<void> TopologyPage::reloadAfterPrivacySwitch(async::CancellationToken token) {
    const QPointer<TopologyPage> self(this);
    async::Clock* clock = &clock_;
    // The sleep is not given the token, so a cancellation shows only in the check that follows;
    // with so short a delay that costs little.
    co_await clock->sleepFor(kPrivacyReloadDelay);
    if (!self || token.isCancelled())
        co_return;
    auto loading = self->loadData();
    co_await std::move(loading);
}

void TopologyPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored. Ignoring them here and in hideEvent leaves the refresh loop running through both.
    if (!event->spontaneous())
        appear();
}

void TopologyPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        disappear();
}

} // namespace tarnwick::dashboard::topology

#include "moc_TopologyPage.cpp"
