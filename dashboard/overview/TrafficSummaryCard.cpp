/*
 * Shows how much traffic one time window saw, as ring, legend and direct/proxied bar, beside a
 * list of the top nodes of one category. The first showing of the card, a new window and the
 * refresh button run loadData, which fetches summary and list; a new category runs loadTopNodes,
 * which fetches the list alone. Both are coroutines that may outlive the card or the user's
 * choice, so they check both after waiting. Results land in summary_ and topNodes_; publishFigures
 * hands the summary to the widgets, while the list reads its rows from the card as it paints.
 */
#include "dashboard/overview/TrafficSummaryCard.h"

#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/overview/CardParts.h"
#include "dashboard/overview/OverviewTexts.h"
#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/shell/window/SegmentedPicker.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::dashboard::overview {

using namespace std::chrono_literals;

// The category's raw value is part of the translation key, so each category needs a text under
// this prefix.
QString topListTitleKey(TrafficCategory category) {
    return QStringLiteral("overview.traffic.top5.") + traffic::rawValue(category);
}

// Works out the name to show for a list row. Built-in proxy types are recognised first and keep
// their display name even in privacy mode. Substitute names are picked by row, so the caller has
// to pass the node's position in the list.
QString nodeDisplayName(const QString& name, int row, TrafficCategory category,
                        const PrivacyManager& privacy) {
    if (const auto builtin = builtin::proxyTypeFromRaw(name))
        return builtin::displayName(*builtin);
    // Names come from the statistics file, which holds what the core and the profile named.
    if (!privacy.isEnabled())
        return names::shownName(name);
    switch (category) {
    case TrafficCategory::proxy:
        return privacy.fakeProxyName(row);
    case TrafficCategory::process:
        return privacy.fakeProcessName(row);
    case TrafficCategory::hostname:
        return privacy.fakeHostname(row);
    // Interfaces have no substitute names; they leave the switch and get their own name below.
    case TrafficCategory::interface:
        break;
    }
    return names::shownName(name);
}

// Length of a row's bar relative to the first row: 50 bytes against 200 give 0.25. The cap keeps
// the bar within its track should a later row exceed the first, and a first of 0 or less gives 0
// rather than a division by zero.
double topBarFraction(std::int64_t total, std::int64_t first) {
    if (first <= 0 || total <= 0)
        return 0;
    return std::min(1.0, static_cast<double>(total) / static_cast<double>(first));
}

// Keeps at least 4 px, so a tiny direct share stays visible: 1 of 100 bytes on a 200 px bar would
// be 2 px and becomes 4.
double directBarWidth(double width, std::int64_t direct, std::int64_t total) {
    const double ratio = total < 1 ? 0.0 : static_cast<double>(direct) / static_cast<double>(total);
    return std::max(width * ratio, 4.0);
}

// The split of direct and proxied bytes, 8 px high; all grey while there are none.
class ProportionBar : public QWidget {
public:
    explicit ProportionBar(QWidget* parent)
        : QWidget(parent) {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setFigures(std::int64_t direct, std::int64_t total) {
        direct_ = direct;
        total_ = total;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 4, 4);
        // Both parts are plain rectangles; the clip gives the bar as a whole its round ends,
        // whichever part reaches them.
        painter.setClipPath(clip);
        // Nothing recorded: no split to show, and a coloured bar would claim one.
        if (total_ < 1) {
            QColor empty = color(NamedColor::gray);
            empty.setAlphaF(0.3f);
            painter.fillRect(rect(), empty);
            return;
        }
        // The 4 px minimum could exceed a very narrow bar, hence the second limit.
        const double directWidth = std::min<double>(directBarWidth(width(), direct_, total_), width());
        QColor direct = indigoColor();
        direct.setAlphaF(0.5f);
        QColor proxied = color(NamedColor::purple);
        proxied.setAlphaF(0.8f);
        painter.fillRect(QRectF(0, 0, directWidth, height()), direct);
        // The proxied part is the rest of the width after a 2 px gap, not a figure of its own. At
        // 200 px with a quarter direct, direct covers 0 to 50 and proxied 52 to 200.
        painter.fillRect(QRectF(directWidth + 2, 0, width() - directWidth - 2, height()), proxied);
    }

private:
    std::int64_t direct_ = 0;
    std::int64_t total_ = 0;
};

// The top list: icon and name in 160 px, a bar over the rest, the byte figure in 55 px.
class TopListView : public QWidget {
public:
    // Keeps a reference to the card instead of a copy of the rows. Each paint reads the card's
    // current nodes and category, so update() is all it takes to show new data.
    TopListView(const TrafficSummaryCard& card, PrivacyManager& privacy, traffic::TrafficIconSource& icons,
                QWidget* parent)
        : QWidget(parent)
        , card_(card)
        , privacy_(privacy)
        , icons_(icons) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    static constexpr int kRowHeight = 20;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QList<TopNode>& nodes = card_.topNodes();
        if (nodes.isEmpty()) {
            painter.setFont(textFont(TextStyle::callout));
            painter.setPen(secondaryColor());
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("-"));
            return;
        }
        // The first row sets the scale for all the bars and so fills its own, provided its total
        // is above 0.
        const std::int64_t first = nodes.first().total;
        const TrafficCategory category = card_.category();
        for (int i = 0; i < nodes.size(); ++i) {
            const TopNode& node = nodes[i];
            // Rows repeat every 22 px: row 2 starts at 44 and has its middle at 54, so its 14 px
            // icon starts at 47.
            const double top = i * (kRowHeight + 2);
            const double mid = top + kRowHeight / 2.0;
            iconFor(category, node.name).paint(&painter, QRect(0, static_cast<int>(mid - 7), 14, 14));
            painter.setFont(textFont(TextStyle::caption));
            painter.setPen(palette().color(QPalette::WindowText));
            const QString name = nodeDisplayName(node.name, i, category, privacy_);
            painter.drawText(QRectF(18, top, 142, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(name, Qt::ElideRight, 142));
            const double barLeft = 168;
            // The name ends at 18 + 142 = 160 and the bar starts 8 px later; another 8 px separate
            // it from the figure. A 400 px list leaves 400 - 168 - 8 - 55 = 169 px for the bar.
            // The lower limit of 0 covers a list too narrow for any bar.
            const double barWidth = std::max(0.0, width() - barLeft - 8 - 55);
            const double fill = barWidth * topBarFraction(node.total, first);
            if (fill > 0) {
                QColor barColor =
                    node.name == QLatin1String("DIRECT") ? indigoColor() : color(NamedColor::purple);
                barColor.setAlphaF(node.name == QLatin1String("DIRECT") ? 0.5f : 0.8f);
                QPainterPath bar;
                bar.addRoundedRect(QRectF(barLeft, mid - 3, fill, 6), 2, 2);
                painter.fillPath(bar, barColor);
            }
            painter.setFont(textFont(TextStyle::caption2));
            painter.setPen(secondaryColor());
            painter.drawText(QRectF(width() - 55, top, 55, kRowHeight), Qt::AlignRight | Qt::AlignVCenter,
                             bytes::overviewTotalText(node.total));
        }
    }

private:
    QIcon iconFor(TrafficCategory category, const QString& name) {
        switch (category) {
        case TrafficCategory::proxy:
            return icons_.proxyIcon();
        case TrafficCategory::interface:
            return icons_.interfaceIcon();
        case TrafficCategory::hostname:
            return icons_.hostnameIcon();
        case TrafficCategory::process:
            break;
        }
        // Processes are the only category whose icon depends on the name; the others share one
        // icon per category.
        return icons_.iconForProcessName(name);
    }

    const TrafficSummaryCard& card_;
    PrivacyManager& privacy_;
    traffic::TrafficIconSource& icons_;
};

namespace {

// Gives the picker's id for a window. The ids must match the segments made in the constructor,
// whose handler maps them back. Any other window counts as today, as any other id does there.
QString windowId(TimeWindow window) {
    switch (window) {
    case TimeWindow::thisMonth:
        return QStringLiteral("thisMonth");
    case TimeWindow::lastMonth:
        return QStringLiteral("lastMonth");
    default:
        break;
    }
    return QStringLiteral("today");
}

// Symbol, caption label and a callout figure.
QWidget* legendRow(QWidget* mark, const QString& labelKey, QLabel* value, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // Mark and figure are created with another parent and pass to the row here, which then owns
    // them. The card keeps its pointers to the figures and goes on writing to them.
    mark->setParent(row);
    layout->addWidget(mark);
    auto* label = plainLabel(textFont(TextStyle::caption), secondaryColor(), row);
    label->setText(i18n::localized(labelKey));
    layout->addWidget(label);
    value->setParent(row);
    layout->addWidget(value);
    return row;
}

// A filled circle of 8 px.
class Dot : public QWidget {
public:
    Dot(QColor colour, QWidget* parent)
        : QWidget(parent)
        , colour_(std::move(colour)) {
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(rect());
    }

private:
    QColor colour_;
};

QColor withAlpha(QColor c, float alpha) {
    c.setAlphaF(alpha);
    return c;
}

} // namespace

TrafficSummaryCard::TrafficSummaryCard(traffic::TrafficStatsReader& reader, PrivacyManager& privacy,
                                       traffic::TrafficIconSource& icons, async::Clock& clock,
                                       AnimationStateManager& animations, QWidget* parent)
    : OverviewCard(QStringLiteral("chart.pie"), color(NamedColor::purple),
                   QStringLiteral("overview.traffic.summary"), parent)
    , reader_(reader)
    , privacy_(privacy)
    , icons_(icons)
    , clock_(clock) {
    setFixedHeight(240);
    header()->addStretch(1);
    refresh_ = new RefreshButton(400ms, QStringLiteral("overview.summary.refresh"), this);
    connect(refresh_, &QAbstractButton::clicked, this, &TrafficSummaryCard::refresh);
    header()->addWidget(refresh_);

    auto* columns = new QHBoxLayout();
    columns->setSpacing(16);

    // Left: the window picker, the ring and the legend.
    auto* left = new QVBoxLayout();
    left->setSpacing(0);
    windowPicker_ = new SegmentedPicker(
        QStringLiteral("overviewSummaryWindow"),
        {{QStringLiteral("today"), i18n::localized(QStringLiteral("traffic.window.today"))},
         {QStringLiteral("thisMonth"), i18n::localized(QStringLiteral("traffic.window.thisMonth"))},
         {QStringLiteral("lastMonth"), i18n::localized(QStringLiteral("traffic.window.lastMonth"))}},
        this);
    windowPicker_->setCurrent(windowId(window_));
    connect(windowPicker_, &SegmentedPicker::chosen, this, [this](const QString& id) {
        setWindow(id == QLatin1String("thisMonth")   ? TimeWindow::thisMonth
                  : id == QLatin1String("lastMonth") ? TimeWindow::lastMonth
                                                     : TimeWindow::today);
    });
    left->addWidget(windowPicker_, 0, Qt::AlignRight);
    auto* ringRow = new QHBoxLayout();
    ringRow->setSpacing(32);
    // The ring widget is wider than its circle by half a stroke on each side. Taking those 5 px
    // off the margin puts the circle's line, not the widget's edge, 32 px from the left.
    ringRow->setContentsMargins(32 - 5, 0, 0, 0);
    ring_ = new TrafficRingChart(&bytes::overviewTotalText, clock, animations, this);
    // 130 px for the circle plus one stroke width makes 140, and paintEvent takes that width off
    // again.
    ring_->setFixedSize(130 + static_cast<int>(TrafficRingChart::kRingWidth),
                        130 + static_cast<int>(TrafficRingChart::kRingWidth));
    ringRow->addWidget(ring_, 0, Qt::AlignVCenter);
    auto* legend = new QVBoxLayout();
    legend->setSpacing(6);
    legend->addStretch(1);
    upload_ = plainLabel(textFont(TextStyle::callout), palette().color(QPalette::WindowText), this);
    download_ = plainLabel(textFont(TextStyle::callout), palette().color(QPalette::WindowText), this);
    legend->addWidget(
        legendRow(new SymbolView(QStringLiteral("arrow.up.circle"), indigoColor(), QSize(14, 14), 11, this),
                  QStringLiteral("overview.traffic.upload"), upload_, this),
        0, Qt::AlignLeft);
    legend->addWidget(
        legendRow(new SymbolView(QStringLiteral("arrow.down.circle"), cyanColor(), QSize(14, 14), 11, this),
                  QStringLiteral("overview.traffic.download"), download_, this),
        0, Qt::AlignLeft);
    legend->addSpacing(8);
    direct_ = plainLabel(textFont(TextStyle::callout), palette().color(QPalette::WindowText), this);
    proxy_ = plainLabel(textFont(TextStyle::callout), palette().color(QPalette::WindowText), this);
    auto* split = new QHBoxLayout();
    split->addWidget(legendRow(new Dot(withAlpha(indigoColor(), 0.5f), this),
                               QStringLiteral("overview.traffic.direct"), direct_, this));
    split->addStretch(1);
    split->addWidget(legendRow(new Dot(withAlpha(color(NamedColor::purple), 0.8f), this),
                               QStringLiteral("overview.traffic.proxy"), proxy_, this));
    legend->addLayout(split);
    bar_ = new ProportionBar(this);
    legend->addWidget(bar_);
    legend->addStretch(1);
    ringRow->addLayout(legend, 1);
    left->addLayout(ringRow, 1);
    columns->addLayout(left, 1);
    columns->addWidget(dividerLine(Qt::Vertical, 0, this));

    // Right: the top list of the chosen category.
    auto* right = new QVBoxLayout();
    right->setSpacing(8);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(4);
    titleRow->addWidget(
        new SymbolView(QStringLiteral("list.number"), color(NamedColor::purple), QSize(14, 14), 11, this));
    topTitle_ = plainLabel(textFont(TextStyle::caption), secondaryColor(), this);
    titleRow->addWidget(topTitle_);
    titleRow->addStretch(1);
    QList<QPair<QString, QString>> categories;
    for (TrafficCategory c : {TrafficCategory::proxy, TrafficCategory::process, TrafficCategory::interface,
                              TrafficCategory::hostname})
        categories.append({traffic::rawValue(c), i18n::localized(traffic::titleKey(c))});
    categoryPicker_ = new SegmentedPicker(QStringLiteral("overviewSummaryCategory"), categories, this);
    categoryPicker_->setCurrent(traffic::rawValue(category_));
    // An id that matches no category changes nothing. The list of categories here must stay the
    // same as the one that made the segments.
    connect(categoryPicker_, &SegmentedPicker::chosen, this, [this](const QString& id) {
        for (TrafficCategory c : {TrafficCategory::proxy, TrafficCategory::process,
                                  TrafficCategory::interface, TrafficCategory::hostname})
            if (traffic::rawValue(c) == id)
                setCategory(c);
    });
    titleRow->addWidget(categoryPicker_);
    right->addLayout(titleRow);
    // Only the reference to the card is stored at this point; the card's data is first read when
    // the list paints.
    list_ = new TopListView(*this, privacy_, icons_, this);
    right->addWidget(list_, 1);
    columns->addLayout(right, 1);
    body()->addLayout(columns, 1);

    // Names are chosen while painting, so a repaint is enough to switch between real and
    // substitute ones, with no new fetch.
    connect(&privacy_, &PrivacyManager::enabledChanged, list_, qOverload<>(&QWidget::update));
    // Fills in labels, title and bar before anything has been fetched. It comes last because it
    // uses almost every widget made above.
    publishFigures();
}

// The first load waits until the card is shown, so building the page alone reads no statistics.
// Hiding the card and showing it again does not load anew.
void TrafficSummaryCard::showEvent(QShowEvent* event) {
    OverviewCard::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    reader_.openDatabase();
    loadData();
}

void TrafficSummaryCard::setWindow(TimeWindow window) {
    if (window == window_)
        return;
    window_ = window;
    windowPicker_->setCurrent(windowId(window));
    // Both the summary and the list depend on the window, so both are fetched again.
    loadData();
}

void TrafficSummaryCard::setCategory(TrafficCategory category) {
    if (category == category_)
        return;
    category_ = category;
    categoryPicker_->setCurrent(traffic::rawValue(category));
    topTitle_->setText(i18n::localized(topListTitleKey(category)));
    // The summary covers all categories, so only the list is fetched.
    loadTopNodes();
}

// Callers may drop the returned task: a QCoro task starts at once and runs on by itself. The card
// can be deleted at either wait, so after each one the QPointer is tested before any member is
// used.
QCoro::Task<void> TrafficSummaryCard::loadData() {
    QPointer<TrafficSummaryCard> self(this);
    // Copies of what was asked for. The members may change during the waits, and comparing them
    // with the copies shows whether the answer still fits.
    const TimeWindow window = window_;
    const TrafficCategory category = category_;
    isLoading_ = true;
    refresh_->setEnabled(false);
    reader_.openDatabase();
    traffic::TrafficStatsReader& reader = reader_;
    const traffic::TrafficSummary summary = co_await reader.fetchTrafficSummary(window);
    if (!self)
        co_return;
    auto fetching = reader.fetchTopNodes(window, category, 7);
    QList<TopNode> nodes = co_await std::move(fetching);
    if (!self)
        co_return;
    // A load for a window the user has left since says nothing about the one shown now.
    if (self->window_ != window) {
        // isLoading_ and the button are left alone here, because setWindow has started another
        // load for the new window and that one resets them.
        co_return;
    }
    // Nothing is stored until both answers are in, so ring, legend and list change together.
    self->summary_ = summary;
    // A category changed meanwhile makes these rows useless but not the summary. The loadTopNodes
    // call from setCategory brings the right rows.
    if (self->category_ == category)
        self->topNodes_ = std::move(nodes);
    self->isLoading_ = false;
    // While the arrow is still spinning the button stays disabled, even though the data is there.
    self->refresh_->setEnabled(!self->refresh_->isSpinning());
    self->publishFigures();
    Q_EMIT self->loaded();
}

// Fetches the list alone, without touching isLoading_ or the refresh button. The limit of 7 rows
// is the same as in loadData, so the list keeps its length whichever way it was filled.
QCoro::Task<void> TrafficSummaryCard::loadTopNodes() {
    QPointer<TrafficSummaryCard> self(this);
    const TimeWindow window = window_;
    const TrafficCategory category = category_;
    auto fetching = reader_.fetchTopNodes(window, category, 7);
    QList<TopNode> nodes = co_await std::move(fetching);
    // If either choice has changed since, a later load is responsible for the list, and this
    // answer must not overwrite its rows. The null test comes first, as the others read members.
    if (!self || self->window_ != window || self->category_ != category)
        co_return;
    self->topNodes_ = std::move(nodes);
    self->list_->update();
    Q_EMIT self->loaded();
}

void TrafficSummaryCard::refresh() {
    // Hands over the load and a way to ask whether one is still under way. The 400 ms match the
    // value given to the button in the constructor.
    refreshFromArrow(
        this, refresh_, clock_, 400ms, [this] { return loadData(); }, [this] { return isLoading_; });
}

// Spreads summary_ over the widgets. Ring and bar get the same total, so their shares refer to one
// sum.
void TrafficSummaryCard::publishFigures() {
    ring_->setFigures(summary_.upload, summary_.download, totalBytes());
    upload_->setText(bytes::overviewTotalText(summary_.upload));
    download_->setText(bytes::overviewTotalText(summary_.download));
    direct_->setText(bytes::overviewTotalText(summary_.direct));
    proxy_->setText(bytes::overviewTotalText(summary_.proxy));
    bar_->setFigures(summary_.direct, totalBytes());
    topTitle_->setText(i18n::localized(topListTitleKey(category_)));
    list_->update();
}

// Defined here because turning the pointer into a QWidget pointer needs the full class, which this
// source file defines.
QWidget* TrafficSummaryCard::proportionBar() const {
    return bar_;
}

// Uses the same function and row numbers as the painting, so the names match the drawn ones before
// these are shortened to fit.
QStringList TrafficSummaryCard::shownNames() const {
    QStringList names;
    for (int i = 0; i < topNodes_.size(); ++i)
        names.append(nodeDisplayName(topNodes_[i].name, i, category_, privacy_));
    return names;
}

// row must be 0 to 3, for upload, download, direct and proxied in that order; it is used as an
// index without a check.
QString TrafficSummaryCard::legendText(int row) const {
    const QLabel* labels[] = {upload_, download_, direct_, proxy_};
    return labels[row]->text();
}

} // namespace tarnwick::dashboard::overview

#include "moc_TrafficSummaryCard.cpp"
