/*
 * Shows the traffic of the last seven days as bars with an average line, a counted-up average and
 * a bubble over the hovered bar. The card owns the data and the hover state; the chart reads both
 * back from it and computes its geometry afresh for each paint, pointer move and tooltip. The
 * first showing and the refresh button both run loadData(), which stores the results, swaps the
 * spinner for the chart and redraws. Pointer moves go from the chart to handleBarHover(), which
 * sets the highlight at once but clears it after a delay. One index, the position in days_, names
 * a day throughout.
 */
#include "dashboard/overview/DailyTrafficCard.h"

#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "dashboard/overview/CardParts.h"
#include "dashboard/shell/StateWidgets.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace tarnwick::dashboard::overview {

using namespace std::chrono_literals;

namespace {

// Also the gap before the first column, so n columns use n gaps.
constexpr double kBarSpacing = 6;
constexpr double kLabelHeight = 16; // 10 px text and 2 px above and below
constexpr double kBarToLabel = 4;

// The orange bubble with the byte count and its arrow, over the card; takes no clicks.
class TooltipBubble final : public QWidget {
public:
    explicit TooltipBubble(QWidget* parent)
        : QWidget(parent) {
        // The bubble can lie over a bar. If it took the pointer, the chart would get a leave event
        // and end the very hover that shows the bubble.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void setText(const QString& text) {
        text_ = text;
        update();
    }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF whole(rect());
        const QColor orange = color(NamedColor::orange);
        // The lowest 4 px are left for the arrow; tooltip() adds the same 4 px to the height, so
        // the two must change together.
        const QRectF bubble(whole.left(), whole.top(), whole.width(), whole.height() - 4);
        QPainterPath shape;
        shape.addRoundedRect(bubble, 6, 6);
        painter.fillPath(shape, orange);
        QPainterPath arrow;
        arrow.moveTo(whole.center().x(), whole.bottom());
        arrow.lineTo(whole.center().x() - 4, bubble.bottom());
        arrow.lineTo(whole.center().x() + 4, bubble.bottom());
        arrow.closeSubpath();
        painter.fillPath(arrow, orange);
        painter.setFont(textFont(TextStyle::caption2, QFont::Medium));
        painter.setPen(Qt::white);
        painter.drawText(bubble, Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

} // namespace

// The average counts too, so its line stays in the chart even when it is above each day's total:
// days of 300 and 500 with an average of 700 give 700. The 1 keeps an empty or all-zero list from
// causing a division by zero.
std::int64_t dailyChartMaximum(const QList<DailyTraffic>& days, std::int64_t average) {
    std::int64_t maximum = 0;
    for (const DailyTraffic& day : days)
        maximum = std::max(maximum, day.total);
    return std::max<std::int64_t>({maximum, average, 1});
}

double dailyBarHeight(std::int64_t total, std::int64_t maximum, double chartHeight) {
    // Of the 40 px, 20 go to the weekday label and its gap below the bars, and 20 stay free above
    // the tallest one. In a chart 160 px high the bars get 120 px, and half the maximum is drawn
    // 60 px high. A day without traffic still gets a 4 px stub.
    const double a = chartHeight - 40;
    const double scaled =
        static_cast<double>(total) / static_cast<double>(std::max<std::int64_t>(maximum, 1)) * a;
    return std::min(a, std::max(4.0, scaled));
}

double averageLineOffset(std::int64_t average, std::int64_t maximum, double chartHeight) {
    const double a = chartHeight - 40;
    // The result is a y measured from the top. For a height of 160, a is 120: no average puts the
    // line at 100, an average of half the maximum at 100 - 76 × 0.5 = 62, and one equal to the
    // maximum at 24.
    if (average <= 0)
        return a - 20;
    return (a - 20) - (0.8 * a - 20) * static_cast<double>(average) /
                          static_cast<double>(std::max<std::int64_t>(maximum, 1));
}

QString weekdayLabel(const QDate& date) {
    return i18n::locale().toString(date, QStringLiteral("ddd"));
}

BarTone dailyBarTone(const DailyTraffic& day, int index, std::optional<int> hovered, const QDate& today) {
    // Checked first, so an empty day stays muted even when it is today. While a bar is hovered,
    // today loses its highlight to it.
    if (day.total <= 0)
        return BarTone::muted;
    if (hovered)
        return *hovered == index ? BarTone::highlighted : BarTone::muted;
    return day.date == today ? BarTone::highlighted : BarTone::muted;
}

DailyTrafficCard::DailyTrafficCard(traffic::TrafficStatsReader& reader, async::Clock& clock,
                                   AnimationStateManager& animations, QWidget* parent)
    : OverviewCard(QStringLiteral("calendar.badge.clock"), color(NamedColor::orange),
                   QStringLiteral("overview.card.dailyTraffic"), parent, 6)
    , reader_(reader)
    , clock_(clock) {
    header()->addStretch(1);
    refresh_ = new RefreshButton(400ms, QStringLiteral("overview.daily.refresh"), this);
    // Stays disabled until the first load has finished.
    refresh_->setEnabled(false);
    connect(refresh_, &QAbstractButton::clicked, this, &DailyTrafficCard::refresh);
    header()->addWidget(refresh_);

    auto* area = new QWidget(this);
    stack_ = new QStackedLayout(area);
    // The first page added is the current one, so the spinner shows until loadData() switches to
    // the chart.
    stack_->addWidget(new BusySpinner(18, 2.5, 0.55, area));
    chart_ = new DailyTrafficChart(*this, area);
    stack_->addWidget(chart_);
    area->setFixedHeight(static_cast<int>(kDailyChartHeight));
    body()->addWidget(area);

    // The key lets the average count up once per process; later loads set the figure directly.
    counter_ = new AnimatedCounter(
        QStringLiteral("daily_avg"), CounterTiming::int64(1000ms),
        [](std::int64_t total) { return bytes::byteCountText(total, bytes::ByteCountStyle::memory); }, clock,
        animations, chart_);
    counter_->setFont(overviewNumberFont());
    chart_->layoutAverageLabel();
    // A child of the card and not of the chart, because it reaches above the chart's top edge and
    // would be clipped there.
    bubble_ = new TooltipBubble(this);
}

void DailyTrafficCard::redrawChart() {
    chart_->update();
    auto* bubble = static_cast<TooltipBubble*>(bubble_);
    // While the spinner page is in front the chart is not visible, and the bubble must not float
    // over it.
    const auto tip = chart_->isVisible() ? chart_->tooltip() : std::nullopt;
    if (!tip) {
        bubble->hide();
        return;
    }
    // tooltip() answers in the chart's coordinates; the bubble is placed in the card's.
    const QRectF frame = tip->second.translated(QPointF(chart_->mapTo(this, QPoint(0, 0))));
    bubble->setText(tip->first);
    // Rounds outwards, so the text does not lose a fraction of a pixel.
    bubble->setGeometry(frame.toAlignedRect());
    bubble->raise();
    bubble->show();
}

QDate DailyTrafficCard::today() const {
    // Reads the injected clock, counted from the Unix epoch, and takes the date in local time.
    const qint64 seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(seconds).date();
}

void DailyTrafficCard::showEvent(QShowEvent* event) {
    OverviewCard::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    loadData();
}

QCoro::Task<void> DailyTrafficCard::loadData() {
    // The card may be destroyed during either fetch, so each wait is followed by a check, and from
    // then on members are reached through `self`.
    QPointer<DailyTrafficCard> self(this);
    traffic::TrafficStatsReader& reader = reader_;
    reader.openDatabase();
    auto fetchingDays = reader.fetchDailyTraffic(7);
    QList<DailyTraffic> days = co_await std::move(fetchingDays);
    if (!self)
        co_return;
    auto fetchingAverage = reader.fetchDailyAverage(7);
    const std::int64_t average = co_await std::move(fetchingAverage);
    if (!self)
        co_return;
    // Stored together after both fetches, so no paint in between mixes new days with the old
    // average.
    self->days_ = std::move(days);
    self->average_ = average;
    self->isLoading_ = false;
    // A reload that shrank the list takes the highlight with it.
    if (self->hovered_ && *self->hovered_ >= self->days_.size())
        self->hovered_.reset();
    // Must come before redrawChart(), which hides the bubble while the chart is not visible.
    self->stack_->setCurrentWidget(self->chart_);
    // Must come before layoutAverageLabel(), which sizes the counter by the value it is heading
    // for.
    self->counter_->setValue(average);
    // A load can finish while the arrow is still turning; the button then stays disabled.
    self->refresh_->setEnabled(!self->refresh_->isSpinning());
    self->chart_->layoutAverageLabel();
    self->redrawChart();
    Q_EMIT self->loaded();
}

void DailyTrafficCard::refresh() {
    refreshFromArrow(
        this, refresh_, clock_, 400ms, [this] { return loadData(); }, [this] { return isLoading_; });
}

void DailyTrafficCard::handleBarHover(bool entering, int index) {
    if (index < 0 || index >= days_.size() || days_[index].total <= 0)
        return;
    // Makes any pending clear stale. Going from bar 2 to bar 3, the leave raises this to 1 and
    // starts a clear for 1, then the enter raises it to 2; 300 ms later the clear finds 2 and
    // leaves bar 3 highlighted.
    ++hoverGeneration_;
    if (entering) {
        hovered_ = index;
        redrawChart();
        return;
    }
    clearHoverLater(QPointer<DailyTrafficCard>(this), hoverGeneration_);
}

QCoro::Task<void> DailyTrafficCard::clearHoverLater(QPointer<DailyTrafficCard> self, quint64 generation) {
    co_await self->clock_.sleepFor(300ms);
    // The sleep has no cancellation token and runs its full time, so the card may be gone by now.
    if (!self || self->hoverGeneration_ != generation)
        co_return;
    self->hovered_.reset();
    self->redrawChart();
}

DailyTrafficChart::DailyTrafficChart(DailyTrafficCard& card, QWidget* parent)
    : QWidget(parent)
    , card_(card) {
    // Without tracking, move events arrive only while a mouse button is held.
    setMouseTracking(true);
    caption_ = plainLabel(textFont(TextStyle::caption), secondaryColor(), this);
    caption_->setText(i18n::localized(QStringLiteral("overview.daily.average")));
}

QList<QRectF> DailyTrafficChart::columnFrames() const {
    QList<QRectF> frames;
    const qsizetype n = card_.dailyData().size();
    if (n == 0)
        return frames;
    // The bars row: 140 px for the average's label, then equal columns 6 px apart, in time order:
    // the oldest day (the last entry) leftmost, today rightmost.
    const double free = width() - kDailyLabelArea - kBarSpacing * static_cast<double>(n);
    // A chart 602 px wide with 7 days has 602 - 140 - 42 = 420 px free, so 60 px a column. Entry 0
    // then starts at 146 + 6 × 66 = 542 and ends at the right edge, 602; entry 6 starts at 146. A
    // chart too narrow gets columns of width 0, not negative ones.
    const double column = std::max(0.0, free / static_cast<double>(n));
    for (qsizetype i = 0; i < n; ++i) {
        const double place = static_cast<double>(n - 1 - i);
        const double x = kDailyLabelArea + kBarSpacing + place * (column + kBarSpacing);
        frames.append(QRectF(x, 0, column, height()));
    }
    return frames;
}

QList<QRectF> DailyTrafficChart::barFrames() const {
    QList<QRectF> bars;
    const QList<QRectF> columns = columnFrames();
    const std::int64_t maximum = dailyChartMaximum(card_.dailyData(), card_.dailyAverage());
    const double bottom = height() - kLabelHeight - kBarToLabel;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const double h = dailyBarHeight(card_.dailyData()[i].total, maximum, height());
        bars.append(QRectF(columns[i].left(), bottom - h, columns[i].width(), h));
    }
    return bars;
}

double DailyTrafficChart::averageLineY() const {
    return averageLineOffset(card_.dailyAverage(), dailyChartMaximum(card_.dailyData(), card_.dailyAverage()),
                             height());
}

std::optional<QPair<QString, QRectF>> DailyTrafficChart::tooltip() const {
    const std::optional<int> hovered = card_.hoveredIndex();
    const QList<QRectF> columns = columnFrames();
    // Guards the indexing of both the columns and the days below.
    if (!hovered || *hovered < 0 || *hovered >= columns.size())
        return std::nullopt;
    const DailyTraffic& day = card_.dailyData()[*hovered];
    if (day.total <= 0)
        return std::nullopt;
    const QString text = bytes::byteCountText(day.total, bytes::ByteCountStyle::memory);
    const QFontMetricsF metrics(textFont(TextStyle::caption2, QFont::Medium));
    // Leaves 8 px on each side of the text and 4 px above and below.
    const QSizeF bubble(metrics.horizontalAdvance(text) + 16, metrics.height() + 8);
    const QSizeF whole(bubble.width(), bubble.height() + 4);
    // Centred over the column, 4 px below the chart's top.
    const QPointF centre(columns[*hovered].center().x(), columns[*hovered].top() + 4);
    // Centring on a point near the top makes y negative: text 14 px high gives a frame of 26 px,
    // from -9 to 17.
    return QPair<QString, QRectF>(text,
                                  QRectF(centre.x() - whole.width() / 2, centre.y() - whole.height() / 2,
                                         whole.width(), whole.height()));
}

void DailyTrafficChart::layoutAverageLabel() {
    const double y = averageLineY();
    // The caption starts 20 px above the average line and the figure follows below it; a line near
    // the top would push the caption out of the chart, hence the 0.
    const double top = std::max(0.0, y - 20);
    caption_->adjustSize();
    AnimatedCounter* counter = card_.averageCounter();
    const double captionX = (kDailyLabelArea - 120) / 2;
    caption_->move(static_cast<int>(captionX), static_cast<int>(top));
    if (counter) {
        // 120 wide, more for a figure that needs it ("1023.9 MB"), up to the label area's edge.
        const int room = static_cast<int>(kDailyLabelArea - captionX);
        // std::clamp needs its upper bound to be no less than 120, which holds as long as the
        // label area is at least 120 px wide.
        counter->resize(std::clamp(counter->sizeHint().width(), 120, room), counter->sizeHint().height());
        counter->move(static_cast<int>(captionX), static_cast<int>(top + caption_->height() + 10));
    }
}

void DailyTrafficChart::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutAverageLabel();
    // The bubble is the last part the card creates, so a resize may come before there is one.
    if (card_.tooltipBubble())
        card_.redrawChart();
}

void DailyTrafficChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QList<DailyTraffic>& days = card_.dailyData();
    const QList<QRectF> columns = columnFrames();
    const QList<QRectF> bars = barFrames();
    const QDate today = card_.today();
    const QColor orange = color(NamedColor::orange);
    QColor gray = color(NamedColor::gray);
    gray.setAlphaF(0.35f);
    for (qsizetype i = 0; i < days.size(); ++i) {
        const bool lit =
            dailyBarTone(days[i], static_cast<int>(i), card_.hoveredIndex(), today) == BarTone::highlighted;
        QPainterPath bar;
        bar.addRoundedRect(bars[i], 4, 4);
        painter.fillPath(bar, lit ? orange : gray);
        // Not the same as `lit`: today's bar is lit without a hover, but only a hovered day gets
        // the wash and the orange label. An empty optional equals no index.
        const bool hovered = card_.hoveredIndex() == static_cast<int>(i);
        const QFont font = textFont(TextStyle::caption2);
        painter.setFont(font);
        const QString label = weekdayLabel(days[i].date);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(label) + 8;
        const QRectF labelBox(columns[i].center().x() - textWidth / 2, height() - kLabelHeight, textWidth,
                              kLabelHeight);
        if (hovered) {
            QColor wash = orange;
            wash.setAlphaF(0.15f);
            QPainterPath pill;
            pill.addRoundedRect(labelBox, 3, 3);
            painter.fillPath(pill, wash);
        }
        painter.setPen(hovered ? orange : secondaryColor());
        painter.drawText(labelBox, Qt::AlignCenter, label);
    }
    // The average line across the whole chart.
    QPainterPath line;
    // Drawn after the bars so that it runs over them.
    line.addRoundedRect(QRectF(0, averageLineY(), width(), 3), 1.5, 1.5);
    painter.fillPath(line, orange);

    // The hovered bar's bubble is the card's, over the chart's top edge.
}

void DailyTrafficChart::mouseMoveEvent(QMouseEvent* event) {
    const QList<QRectF> bars = barFrames();
    std::optional<int> over;
    for (qsizetype i = 0; i < bars.size(); ++i)
        if (bars[i].contains(event->position()))
            over = static_cast<int>(i);
    pointerAt(over);
}

void DailyTrafficChart::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    pointerAt(std::nullopt);
}

void DailyTrafficChart::pointerAt(std::optional<int> bar) {
    // Moves within the same bar stop here, so the card hears only of changes.
    if (bar == underPointer_)
        return;
    // The leave has to go first: sent after the enter, it would start a clear that removes the new
    // highlight.
    if (underPointer_)
        card_.handleBarHover(false, *underPointer_);
    underPointer_ = bar;
    if (bar)
        card_.handleBarHover(true, *bar);
}

} // namespace tarnwick::dashboard::overview

#include "moc_DailyTrafficCard.cpp"
