/*
 * Lays out the live traffic card in three rows (speeds, charts, totals) and fills them from one
 * value. The constructor creates the labels and charts once and keeps pointers to them;
 * setTraffic() then only replaces their contents. In each row upload stands on the left in indigo
 * and download on the right in cyan.
 */
#include "dashboard/overview/CombinedTrafficCard.h"

#include "common/i18n/Localization.h"
#include "dashboard/overview/CardParts.h"
#include "dashboard/traffic/widgets/SingleSeriesChart.h"

#include <QHBoxLayout>

namespace tarnwick::dashboard::overview {

namespace {

// Symbol, label and value in the caption style.
QWidget* totalItem(const QString& symbol, const QColor& color, const QString& labelKey, QLabel* value,
                   QWidget* parent) {
    auto* item = new QWidget(parent);
    auto* layout = new QHBoxLayout(item);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new SymbolView(symbol, color, QSize(14, 14), 11, item));
    auto* label = plainLabel(textFont(TextStyle::caption), secondaryColor(), item);
    label->setText(i18n::localized(labelKey));
    layout->addWidget(label);
    // The label was created as a child of the card; from here the item owns it, while the card
    // keeps its pointer for updates.
    value->setParent(item);
    layout->addWidget(value);
    return item;
}

} // namespace

CombinedTrafficCard::CombinedTrafficCard(QWidget* parent)
    : OverviewCard(QStringLiteral("chart.line.uptrend.xyaxis"), color(NamedColor::teal),
                   QStringLiteral("overview.card.traffic"), parent) {
    // The card is only the first parent: the column built below takes the label over.
    uploadSpeed_ = new ElidedLabel(Qt::ElideRight, this);
    uploadSpeed_->setFont(overviewNumberFont());
    setTextColor(uploadSpeed_, indigoColor());
    downloadSpeed_ = new ElidedLabel(Qt::ElideRight, this);
    downloadSpeed_->setFont(overviewNumberFont());
    downloadSpeed_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColor(downloadSpeed_, cyanColor());

    auto* speeds = new QHBoxLayout();
    speeds->setContentsMargins(0, 0, 0, 4);
    // Width 0 sets no minimum, and the stretch of 1, the same as the download column's, shares the
    // row evenly.
    speeds->addWidget(metricColumn(QStringLiteral("arrow.up"), indigoColor(),
                                   QStringLiteral("dashboard.overview.uploadSpeed"), uploadSpeed_, 4, 0,
                                   this),
                      1);
    speeds->addStretch(0);
    // The download column keeps to the trailing edge; its symbol stays left of its label.
    auto* download = new QWidget(this);
    // Built by hand because metricColumn() leaves the label line as it comes and insets the value
    // from the left, while this column is aligned to the right.
    auto* downloadLayout = new QVBoxLayout(download);
    downloadLayout->setContentsMargins(0, 0, 0, 0);
    downloadLayout->setSpacing(4);
    auto* downloadLine = labelLine(QStringLiteral("arrow.down"), cyanColor(),
                                   QStringLiteral("dashboard.overview.downloadSpeed"), download);
    // The label line's trailing stretch goes before it instead.
    auto* lineLayout = static_cast<QHBoxLayout*>(downloadLine->layout());
    lineLayout->insertStretch(0, 1);
    // Relies on labelLine() ending with its stretch: whatever item is last gets removed here. The
    // insertion above moved it on by one, and count() already includes that.
    delete lineLayout->takeAt(lineLayout->count() - 1); // a taken item is the taker's to free
    downloadLayout->addWidget(downloadLine);
    downloadSpeed_->setParent(download);
    downloadLayout->addWidget(downloadSpeed_);
    speeds->addWidget(download, 1);
    body()->addLayout(speeds);

    uploadChart_ = new traffic::SingleSeriesChart({}, indigoColor(), this);
    downloadChart_ = new traffic::SingleSeriesChart({}, cyanColor(), this);
    uploadChart_->setFixedHeight(72);
    downloadChart_->setFixedHeight(72);
    auto* charts = new QHBoxLayout();
    charts->setSpacing(20);
    // Equal stretch keeps both charts the same width, with 20 px between them.
    charts->addWidget(uploadChart_, 1);
    charts->addWidget(downloadChart_, 1);
    body()->addLayout(charts);

    // The figures take the card's own text colour; only the symbols beside them carry the
    // direction's colour.
    totalUpload_ = plainLabel(textFont(TextStyle::caption), palette().color(QPalette::WindowText), this);
    totalDownload_ = plainLabel(textFont(TextStyle::caption), palette().color(QPalette::WindowText), this);
    auto* totals = new QHBoxLayout();
    totals->addWidget(totalItem(QStringLiteral("arrow.up.circle"), indigoColor(),
                                QStringLiteral("overview.traffic.upload"), totalUpload_, this));
    // Takes the spare width, pushing the two totals to opposite edges.
    totals->addStretch(1);
    totals->addWidget(totalItem(QStringLiteral("arrow.down.circle"), cyanColor(),
                                QStringLiteral("overview.traffic.download"), totalDownload_, this));
    body()->addLayout(totals);
}

// The texts arrive formatted and are shown as given. Nothing is compared with the previous value,
// so each call updates the four labels and both charts.
void CombinedTrafficCard::setTraffic(const CombinedTraffic& traffic) {
    traffic_ = traffic;
    uploadSpeed_->setFullText(traffic.uploadSpeed);
    downloadSpeed_->setFullText(traffic.downloadSpeed);
    totalUpload_->setText(traffic.totalUpload);
    totalDownload_->setText(traffic.totalDownload);
    uploadChart_->setHistory(traffic.uploadHistory);
    downloadChart_->setHistory(traffic.downloadHistory);
}

} // namespace tarnwick::dashboard::overview
