/*
 * Switches one stacked widget between an error, a spinner, an empty state and the table, according
 * to the reader's state. The reader's stateChanged signal leads to render(), which picks the view
 * afresh each time, so loads never touch the widgets themselves. appear() opens the database,
 * starts a first load and then the timed loop; disappear() cancels the loop before it closes the
 * database. Category and search text are kept here and passed to the table at each render.
 */
#include "dashboard/traffic/view/TrafficStatisticsPage.h"

#include "common/i18n/Localization.h"
#include "dashboard/shell/StateWidgets.h"
#include "dashboard/traffic/view/TrafficStatisticsTable.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnwick::dashboard::traffic {

namespace {

QPixmap chartSymbol(const QColor& colour) {
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(6, 42), QPointF(42, 42));
    const qreal heights[] = {14, 26, 20, 32};
    // Bars stand 9 apart at x = 11, 20, 29 and 38 and grow upwards from y = 36; the first, 14
    // high, ends at y = 22.
    for (int i = 0; i < 4; ++i) {
        const qreal x = 11 + i * 9;
        p.drawLine(QPointF(x, 36), QPointF(x, 36 - heights[i]));
    }
    return pixmap;
}

void makeSecondary(QLabel* label) {
    QPalette pal = label->palette();
    QColor c = pal.color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

// Adds only the stretch above the content. The caller must add an equal one after its last widget,
// or the content sinks to the bottom instead of sitting in the middle.
QVBoxLayout* centredColumn(QWidget* view) {
    auto* column = new QVBoxLayout(view);
    column->setSpacing(12);
    column->addStretch(1);
    return column;
}

} // namespace

TrafficStatisticsPage::TrafficStatisticsPage(TrafficStatsReader& reader, async::Clock& clock,
                                             TrafficIconSource& icons, QSettings& settings, QWidget* parent)
    : QWidget(parent)
    , reader_(&reader)
    , clock_(clock) {
    stack_ = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(stack_);

    errorView_ = new QWidget(stack_);
    {
        QVBoxLayout* column = centredColumn(errorView_);
        QLabel* symbol = warningSymbol(errorView_);
        auto* title = centredLabel(i18n::localized(QStringLiteral("traffic.error.title")), errorView_);
        makeHeadline(title);
        errorMessage_ = centredLabel(QString(), errorView_);
        makeSecondary(errorMessage_);
        auto* retryButton =
            new QPushButton(i18n::localized(QStringLiteral("traffic.action.retry")), errorView_);
        retryButton->setDefault(true);
        connect(retryButton, &QPushButton::clicked, this, &TrafficStatisticsPage::retry);
        column->addWidget(symbol);
        column->addWidget(title);
        column->addWidget(errorMessage_);
        column->addWidget(retryButton, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    loadingView_ = new QWidget(stack_);
    {
        QVBoxLayout* column = centredColumn(loadingView_);
        column->addWidget(pageSpinner(loadingView_), 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    emptyView_ = new QWidget(stack_);
    {
        QVBoxLayout* column = centredColumn(emptyView_);
        auto* symbol = new QLabel(emptyView_);
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(0.6f);
        symbol->setPixmap(chartSymbol(secondary));
        symbol->setAlignment(Qt::AlignCenter);
        auto* title = centredLabel(i18n::localized(QStringLiteral("traffic.empty.title")), emptyView_);
        makeHeadline(title);
        auto* description =
            centredLabel(i18n::localized(QStringLiteral("traffic.empty.description")), emptyView_);
        makeSecondary(description);
        column->addWidget(symbol);
        column->addWidget(title);
        column->addWidget(description);
        column->addStretch(1);
    }
    table_ = new TrafficStatisticsTable(icons, settings, stack_);
    stack_->addWidget(errorView_);
    stack_->addWidget(loadingView_);
    stack_->addWidget(emptyView_);
    stack_->addWidget(table_);

    connect(&reader, &TrafficStatsReader::stateChanged, this, &TrafficStatisticsPage::render);
    // Needs all four views in place, since the reader may already hold rows or an error that no
    // further signal would announce.
    render();
}

TrafficStatisticsPage::~TrafficStatisticsPage() {
    // The loop works on this page's members, so it is cancelled while they still exist.
    loop_.cancel();
}

// The order of the tests matters: an error hides even rows that are present, and the spinner
// appears only while there are no rows, so a periodic reload leaves the old table on screen.
void TrafficStatisticsPage::render() {
    if (!reader_)
        return;
    const std::optional<QString> error = reader_->errorMessage();
    if (error) {
        content_ = Content::error;
        errorMessage_->setText(*error);
        stack_->setCurrentWidget(errorView_);
    } else if (reader_->isLoading() && reader_->items().isEmpty()) {
        content_ = Content::loading;
        stack_->setCurrentWidget(loadingView_);
    } else if (reader_->items().isEmpty()) {
        content_ = Content::empty;
        stack_->setCurrentWidget(emptyView_);
    } else {
        content_ = Content::table;
        table_->update(reader_->items(), searchText_, category_);
        stack_->setCurrentWidget(table_);
    }
}

void TrafficStatisticsPage::setCategory(TrafficCategory category) {
    if (category == category_)
        return;
    category_ = category;
    // The icons follow the new category at once, also on the old rows.
    render();
    if (active_)
        startRefresh();
}

void TrafficStatisticsPage::setSearchText(const QString& text) {
    if (text == searchText_)
        return;
    searchText_ = text;
    render();
}

void TrafficStatisticsPage::requestRefresh() {
    if (active_)
        startRefresh();
}

void TrafficStatisticsPage::startRefresh() {
    if (reader_)
        reader_->refresh(category_); // runs on; the reader decides which result is shown
}

void TrafficStatisticsPage::appear() {
    // A repeated call while shown would otherwise start a second load and restart the loop's wait.
    if (active_ || !reader_)
        return;
    active_ = true;
    reader_->openDatabase();
    startRefresh();
    // The loop sleeps before its first load, which is why the load above is started separately.
    loop_.replace([this](async::CancellationToken token) { return autoRefresh(token); });
}

void TrafficStatisticsPage::disappear() {
    if (!active_)
        return;
    active_ = false;
    loop_.cancel();
    // A read still running keeps the connection until it ends.
    if (reader_)
        reader_->closeDatabase();
}

// If opening fails again, the error stays on show and no load is started.
void TrafficStatisticsPage::retry() {
    if (!reader_)
        return;
    reader_->openDatabase();
    if (reader_->errorMessage())
        return;
    startRefresh();
}

QCoro::Task<void> TrafficStatisticsPage::autoRefresh(async::CancellationToken token) {
    // The page can be destroyed during either wait below, so the coroutine keeps a guarded pointer
    // and its own clock pointer, and tests the former before it touches a member again.
    const QPointer<TrafficStatisticsPage> self(this);
    async::Clock* clock = &clock_;
    for (;;) {
        if (token.isCancelled())
            co_return;
        // The wait starts after the previous load has ended, so loads never pile up from this
        // loop: with a load of 3 seconds, starts lie about 13 seconds apart.
        co_await clock->sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshPeriod),
                                 token);
        if (!self || token.isCancelled() || !self->reader_)
            co_return;
        QPointer<TrafficStatsReader> reader = self->reader_;
        // The category is read anew in each round, so a change made during the sleep is picked up
        // here.
        auto load = reader->refresh(self->category_);
        co_await std::move(load);
        if (!self)
            co_return;
    }
}

void TrafficStatisticsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when the window is minimised or
    // restored; they leave the refreshing as it is, and only showing or hiding within the
    // application switches it.
    if (!event->spontaneous())
        appear();
}

void TrafficStatisticsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        disappear();
}

} // namespace tarnwick::dashboard::traffic

#include "moc_TrafficStatisticsPage.cpp"
