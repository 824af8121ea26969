/*
 * Draws a ring split into upload and download, with an animated total in the middle. setFigures
 * stores the byte counts, passes the total to the counter and asks for a repaint; paintEvent then
 * has ringGeometry turn the stored figures into angles.
 */
#include "dashboard/overview/TrafficRingChart.h"

#include "common/i18n/Localization.h"
#include "dashboard/overview/CardParts.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tarnwick::dashboard::overview {

// The download arc is whatever upload leaves, so the two always add up to a full turn. With 25 of
// 100 bytes uploaded, u is 0.25: upload sweeps -90 degrees from 90, download starts at 0 and
// sweeps -270. A total of 0 gives download the whole ring. The share is not clamped, so callers
// pass an upload between 0 and the total.
RingGeometry ringGeometry(QSizeF size, std::int64_t uploadBytes, std::int64_t totalBytes) {
    RingGeometry g;
    const double side = std::min(size.width(), size.height());
    // A 200 x 140 area gives a side of 140 and a left edge of 30.
    g.square = QRectF((size.width() - side) / 2, (size.height() - side) / 2, side, side);
    const double u =
        totalBytes > 0 ? static_cast<double>(uploadBytes) / static_cast<double>(totalBytes) : 0.0;
    g.uploadSpan = u;
    // Both arcs run clockwise from 12 o'clock: upload first, download from where it ends.
    g.uploadStart = 90;
    g.uploadSweep = -u * 360.0;
    g.downloadStart = 90 - u * 360.0;
    g.downloadSweep = -(1.0 - u) * 360.0;
    return g;
}

TrafficRingChart::TrafficRingChart(AnimatedCounter::Formatter formatter, async::Clock& clock,
                                   AnimationStateManager& animations, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // This stretch and the one at the end centre caption and counter vertically, inside the ring
    // painted behind them.
    layout->addStretch(1);
    auto* caption = plainLabel(textFont(TextStyle::caption2), secondaryColor(), this);
    caption->setText(i18n::localized(QStringLiteral("overview.traffic.total")));
    caption->setAlignment(Qt::AlignCenter);
    layout->addWidget(caption);
    counter_ = new AnimatedCounter(QStringLiteral("traffic_summary_total"),
                                   CounterTiming::int64(std::chrono::seconds(1)), std::move(formatter), clock,
                                   animations, this);
    counter_->setFont(overviewNumberFont());
    counter_->setAlignment(Qt::AlignCenter);
    layout->addWidget(counter_);
    layout->addStretch(1);
}

void TrafficRingChart::setFigures(std::int64_t uploadBytes, std::int64_t downloadBytes,
                                  std::int64_t totalBytes) {
    upload_ = uploadBytes;
    download_ = downloadBytes;
    total_ = totalBytes;
    counter_->setValue(totalBytes);
    update();
}

void TrafficRingChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the circle: the square leaves half a ring's width free around it.
    const double half = kRingWidth / 2;
    painter.translate(half, half);
    // A 140 x 140 widget leaves a 130 px square moved in by 5, so the 10 px stroke ends exactly at
    // the widget's edge.
    const RingGeometry g = ringGeometry(QSizeF(width() - kRingWidth, height() - kRingWidth), upload_, total_);
    QPen background(secondaryColor(0.15), kRingWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(background);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(g.square);
    const auto arc = [&painter, &g](const QColor& colour, double start, double sweep) {
        if (sweep == 0)
            return;
        painter.setPen(QPen(colour, kRingWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // drawArc takes whole sixteenths of a degree: 90 degrees become 1440.
        painter.drawArc(g.square, static_cast<int>(std::lround(start * 16)),
                        static_cast<int>(std::lround(sweep * 16)));
    };
    // Upload is drawn second, so its round ends lie on top of the download arc.
    arc(cyanColor(), g.downloadStart, g.downloadSweep);
    arc(indigoColor(), g.uploadStart, g.uploadSweep);
}

} // namespace tarnwick::dashboard::overview
