/*
 * Paints a clickable card in layers: background and outline, then the chart, then two rows of
 * figures over it. The setters store state and ask for a repaint, and paintEvent reads everything
 * from that state, so nothing drawn is cached. The upper row pairs the connection count with
 * upload, the lower one memory with download. A left click is reported through clicked() on
 * release.
 */
#include "menubar/shell/chart/TrafficChartCard.h"

#include "menubar/shell/chart/DualSpeedChart.h"
#include "menubar/shell/chart/TrafficInfoCompact.h"

#include "common/bytes/ByteCountText.h"
#include "common/palette/SystemColor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace tarnwick::settings {

namespace {

constexpr qreal kRowInsetV = 8;
constexpr qreal kRowInsetH = 10;
constexpr qreal kRowHeight = 14;
constexpr qreal kSymbol = 10;

// Sized in pixels, so the text keeps its fit in the 14 high rows whatever the font's point size.
QFont figureFont(bool medium) {
    QFont font;
    font.setPixelSize(11);
    if (medium)
        font.setWeight(QFont::Medium);
    return font;
}

void drawLinkSymbol(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.2));
    painter.setBrush(Qt::NoBrush);
    painter.translate(box.center());
    painter.rotate(-45);
    // In a box 10 wide each link is 5.5 long: one runs from -4.5 to 1, the other from -1 to 4.5.
    // They overlap by 2 about the centre, which is why the origin is moved there before rotating.
    const qreal w = box.width() * 0.55;
    const qreal h = box.height() * 0.38;
    painter.drawRoundedRect(QRectF(-w + 1, -h / 2, w, h), h / 2, h / 2);
    painter.drawRoundedRect(QRectF(-1, -h / 2, w, h), h / 2, h / 2);
    painter.restore();
}

void drawChipSymbol(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, 1.1));
    const QRectF body = box.adjusted(2, 2, -2, -2);
    painter.drawRoundedRect(body, 1, 1);
    for (int i = 0; i < 3; ++i) {
        // The legs stand at 20, 50 and 80 percent of the body, so they are symmetric. For a box 10
        // wide the body spans 2 to 8 and the legs fall at 3.2, 5 and 6.8.
        const qreal x = body.left() + body.width() * (0.2 + 0.3 * i);
        painter.drawLine(QPointF(x, box.top()), QPointF(x, body.top()));
        painter.drawLine(QPointF(x, body.bottom()), QPointF(x, box.bottom()));
    }
    painter.restore();
}

} // namespace

TrafficChartCard::TrafficChartCard(QWidget* parent)
    : QWidget(parent) {
    setFixedHeight(kHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
}

void TrafficChartCard::setFigures(const TrafficCardFigures& figures) {
    // Unchanged figures cost no repaint.
    if (figures == figures_)
        return;
    figures_ = figures;
    update();
}

void TrafficChartCard::setUseBarChart(bool bars) {
    bars_ = bars;
    update();
}

QString TrafficChartCard::connectionText() const {
    return QString::number(figures_.connectionCount);
}

QString TrafficChartCard::memoryText() const {
    return bytes::memoryText(figures_.memoryInUse);
}

QSize TrafficChartCard::sizeHint() const {
    return {298, kHeight};
}

void TrafficChartCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side puts the outline, 1 wide, wholly inside the widget; on the bare
    // edge half of it would be clipped.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPalette& colors = palette();

    // Background: a faint fill and a separator-coloured outline.
    QPainterPath card;
    card.addRoundedRect(bounds, 12, 12);
    QColor fill = colors.color(QPalette::Base);
    fill.setAlphaF(0.2f);
    painter.fillPath(card, fill);
    QColor outline = colors.color(QPalette::Mid);
    outline.setAlphaF(0.6f);
    painter.setPen(QPen(outline, 1));
    // The painter still has its default empty brush, so this strokes the outline without covering
    // the faint fill.
    painter.drawPath(card);

    // Back layer: the chart, full width, 14 points clear at top and bottom.
    const QRectF chartArea(0, kChartInset, width(), height() - 2 * kChartInset);
    if (bars_) {
        drawDualSpeedBars(painter, chartArea, figures_.history.uploadPoints, figures_.history.downloadPoints,
                          trafficUploadColor(), trafficDownloadColor());
    } else {
        drawDualSpeedLines(painter, chartArea, figures_.history.uploadPoints, figures_.history.downloadPoints,
                           trafficUploadColor(), trafficDownloadColor());
    }

    // Front layer: row 1 at the top edge, row 2 at the bottom edge.
    const QColor text = colors.color(QPalette::WindowText);
    const QRectF row1(kRowInsetH, kRowInsetV, width() - 2 * kRowInsetH, kRowHeight);
    const QRectF row2(kRowInsetH, height() - kRowInsetV - kRowHeight, width() - 2 * kRowInsetH, kRowHeight);
    // Without a current reading the rates show as 0, while the totals are still drawn from the
    // figures.
    const qint64 up = figures_.traffic ? figures_.traffic->up : 0;
    const qint64 down = figures_.traffic ? figures_.traffic->down : 0;

    // The symbol is centred on its row: row 1 spans y 8 to 22, so the symbol takes 10 to 20. The
    // text then starts 13 to the right of the row's edge, 3 clear of it.
    drawLinkSymbol(painter, QRectF(row1.left(), row1.center().y() - kSymbol / 2, kSymbol, kSymbol),
                   palette::accentColor());
    // The symbol restores the painter, which leaves the outline's pen in place until this line.
    painter.setPen(text);
    painter.setFont(figureFont(true));
    painter.drawText(row1.adjusted(kSymbol + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, connectionText());
    TrafficInfoCompact::draw(painter, row1, up, figures_.uploadTotal, trafficUploadColor(), true, text);

    drawChipSymbol(painter, QRectF(row2.left(), row2.center().y() - kSymbol / 2, kSymbol, kSymbol),
                   palette::systemColor(palette::SystemColor::purple));
    painter.setPen(text);
    painter.setFont(figureFont(false));
    painter.drawText(row2.adjusted(kSymbol + 3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, memoryText());
    TrafficInfoCompact::draw(painter, row2, down, figures_.downloadTotal, trafficDownloadColor(), false,
                             text);
}

void TrafficChartCard::mousePressEvent(QMouseEvent* event) {
    // Accepting the press keeps it from the parent and makes this widget receive the matching
    // release.
    event->accept();
}

void TrafficChartCard::mouseReleaseEvent(QMouseEvent* event) {
    // The release arrives even when the pointer has left the card, so the position check lets a
    // user drag off to cancel.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    event->accept();
}

} // namespace tarnwick::settings

#include "moc_TrafficChartCard.cpp"
