/*
 * Lays out the running-status card and fills it from a RunningStatus. setStatus is the one way in
 * for new figures: it keeps a copy, updates the labels and starts or stops a one-second timer. The
 * timer calls updateUptime, which works out the uptime from the stored start time and the injected
 * clock, so the page need not send a status each second. The constructor ends by applying an empty
 * status, which gives the card its disconnected look.
 */
#include "dashboard/overview/RunningStatusCard.h"

#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "dashboard/overview/CardParts.h"
#include "dashboard/overview/OverviewTexts.h"

#include <QHBoxLayout>

namespace tarnwick::dashboard::overview {

using namespace std::chrono_literals;

// Splits the span by whole division. 3725 s gives 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and 5
// seconds, so "1:02:05"; 65 s gives "1:05". Only the leading part goes without a padding zero.
QString elapsedTimerText(std::chrono::seconds elapsed) {
    // A start time ahead of the clock gives a negative span; without the clamp the remainders
    // would put minus signs into the text.
    const qint64 total = std::max<qint64>(0, elapsed.count());
    const qint64 hours = total / 3600;
    const qint64 minutes = (total / 60) % 60;
    const qint64 seconds = total % 60;
    if (hours > 0)
        return QString::asprintf("%lld:%02lld:%02lld", hours, minutes, seconds);
    return QString::asprintf("%lld:%02lld", minutes, seconds);
}

namespace {

// Its whole text when there is room; shortened in the middle only when there is not.
ElidedLabel* statusValue(QWidget* parent) {
    auto* label = new ElidedLabel(Qt::ElideMiddle, parent);
    label->setFont(textFont(TextStyle::callout));
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

} // namespace

RunningStatusCard::RunningStatusCard(async::Clock& clock, AnimationStateManager& animations, QWidget* parent)
    : OverviewCard(QStringLiteral("desktopcomputer"), color(NamedColor::blue),
                   QStringLiteral("overview.card.running"), parent)
    , clock_(clock) {
    const QColor blue = color(NamedColor::blue);
    const QColor orange = color(NamedColor::orange);
    const QColor teal = color(NamedColor::teal);

    uptime_ = plainLabel(overviewNumberFont(), blue, this);
    uptime_->setText(QStringLiteral("-"));
    // The formatter writes plain digits without grouping, so 12345 connections read "12345".
    connections_ = new AnimatedCounter(
        QStringLiteral("connections"), CounterTiming::integer(1000ms, 1000ms),
        [](std::int64_t n) { return QString::number(n); }, clock, animations, this);
    connections_->setFont(overviewNumberFont());
    setTextColor(connections_, orange);
    memory_ = plainLabel(overviewNumberFont(), teal, this);
    memory_->setText(bytes::memoryText(0));

    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    metrics->setContentsMargins(0, 0, 0, 35);
    metrics->addWidget(metricColumn(QStringLiteral("clock"), blue,
                                    QStringLiteral("dashboard.overview.uptime"), uptime_, 4, 110, this));
    metrics->addWidget(dividerLine(Qt::Vertical, 40, this));
    metrics->addWidget(metricColumn(QStringLiteral("link"), orange,
                                    QStringLiteral("dashboard.overview.connections"), connections_, 4, 110,
                                    this));
    metrics->addWidget(dividerLine(Qt::Vertical, 40, this));
    metrics->addWidget(metricColumn(QStringLiteral("memorychip"), teal,
                                    QStringLiteral("dashboard.overview.memory"), memory_, 4, 0, this));
    metrics->addStretch(1);
    body()->addLayout(metrics);

    // The status column's label line carries the symbol that changes with the state.
    auto* statusColumn = new QWidget(this);
    auto* statusLayout = new QVBoxLayout(statusColumn);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(2);
    auto* statusLine = new QHBoxLayout();
    statusLine->setSpacing(4);
    // Kept as a member because setStatus swaps both the symbol and its colour.
    statusSymbol_ = new SymbolView(QStringLiteral("circle"), orange, QSize(14, 14), 11, statusColumn);
    statusLine->addWidget(statusSymbol_);
    auto* statusLabel = plainLabel(textFont(TextStyle::caption), secondaryColor(), statusColumn);
    statusLabel->setText(i18n::localized(QStringLiteral("dashboard.overview.status")));
    statusLine->addWidget(statusLabel);
    statusLine->addStretch(1);
    statusLayout->addLayout(statusLine);
    // One short word: never wrapped, so the column keeps its width (a wrapping label let it
    // shrink to one Chinese character per line).
    statusValue_ = plainLabel(textFont(TextStyle::callout), orange, statusColumn);
    // Indents the word by the symbol's 14 px plus the line's spacing of 4 px, so it starts right
    // below the label. A change of either size has to be repeated here.
    statusValue_->setContentsMargins(18, 0, 0, 0);
    statusLayout->addWidget(statusValue_);

    core_ = statusValue(this);
    system_ = statusValue(this);
    version_ = statusValue(this);
    // Short versions are read whole; a long system name gives way first.
    core_->keepWholeUpTo(100);
    version_->keepWholeUpTo(100);
    auto* statuses = new QHBoxLayout();
    statuses->setSpacing(12);
    statuses->addWidget(statusColumn);
    statuses->addWidget(dividerLine(Qt::Vertical, 0, this));
    // Each column at its natural width, the room left after the last one.
    statuses->addWidget(metricColumn(QStringLiteral("cpu"), color(NamedColor::purple),
                                     QStringLiteral("dashboard.overview.kernel"), core_, 2, 0, this));
    statuses->addWidget(dividerLine(Qt::Vertical, 0, this));
    statuses->addWidget(metricColumn(QStringLiteral("desktopcomputer"), secondaryColor(),
                                     QStringLiteral("dashboard.overview.system"), system_, 2, 0, this));
    statuses->addWidget(dividerLine(Qt::Vertical, 0, this));
    statuses->addWidget(metricColumn(QStringLiteral("app.badge"), indigoColor(),
                                     QStringLiteral("dashboard.overview.version"), version_, 2, 0, this));
    statuses->addStretch(1);
    body()->addLayout(statuses);
    // The card's own version is set once here; setStatus does not touch it.
    version_->setFullText(appVersionText());

    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, &RunningStatusCard::updateUptime);
    // Needs every widget made above, since setStatus writes to them unchecked. The empty status
    // has no start time, so the timer stays stopped and the uptime shows "-".
    setStatus(RunningStatus{});
}

void RunningStatusCard::setStatus(const RunningStatus& status) {
    // Stored first, because updateUptime reads the start time from status_ both at the end of this
    // call and at each later tick.
    status_ = status;
    connections_->setValue(status.activeConnections);
    memory_->setText(status.memoryUsage.isEmpty() ? bytes::memoryText(0) : status.memoryUsage);
    if (status.isConnected) {
        statusSymbol_->setSymbol(QStringLiteral("circle.fill"), color(NamedColor::green));
        statusValue_->setText(i18n::localized(QStringLiteral("dashboard.overview.connected")));
        // The connected word takes the card's ordinary text colour as it is now, while the
        // disconnected one takes the same orange as its symbol.
        setTextColor(statusValue_, palette().color(QPalette::WindowText));
    } else {
        statusSymbol_->setSymbol(QStringLiteral("circle"), color(NamedColor::orange));
        statusValue_->setText(i18n::localized(QStringLiteral("dashboard.overview.disconnected")));
        setTextColor(statusValue_, color(NamedColor::orange));
    }
    core_->setFullText(coreVersionText(status.kernelVersion));
    system_->setFullText(status.systemVersion.isEmpty() ? QStringLiteral("-") : status.systemVersion);
    // Starting a running QTimer begins its interval anew. If statuses arrive more often than once
    // a second the timer never fires, and the call to updateUptime below keeps the text moving
    // instead.
    if (status.coreStartTime)
        ticker_.start();
    else
        ticker_.stop();
    updateUptime();
}

void RunningStatusCard::updateUptime() {
    // Without a start time there is nothing to count from. The dash also replaces an uptime left
    // over from an earlier run of the core.
    if (!status_.coreStartTime) {
        uptime_->setText(QStringLiteral("-"));
        return;
    }
    // The span is taken afresh from two absolute times instead of adding one per tick, so late or
    // missed ticks cause no drift. A start at 1000 s and a clock at 1065 s give 65 s, shown as
    // "1:05".
    const qint64 launched = status_.coreStartTime->toSecsSinceEpoch();
    const qint64 now =
        std::chrono::duration_cast<std::chrono::seconds>(clock_.now().time_since_epoch()).count();
    uptime_->setText(elapsedTimerText(std::chrono::seconds(now - launched)));
}

} // namespace tarnwick::dashboard::overview
