/*
 * Measures and paints one group of speed, total and arrow circle. text() and font() feed both
 * width() and draw(), so a width asked for beforehand agrees with what is painted. The static
 * functions take their values as arguments and need no widget; sizeHint() and paintEvent() pass
 * the widget's stored values to them.
 */
#include "menubar/shell/chart/TrafficInfoCompact.h"

#include "common/bytes/ByteCountText.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <cmath>

namespace tarnwick::settings {

namespace {

constexpr qreal kSpacing = 3;
constexpr qreal kArrow = 10;

} // namespace

TrafficInfoCompact::TrafficInfoCompact(qint64 speed, qint64 total, QColor color, bool isUpload,
                                       QWidget* parent)
    : QWidget(parent)
    , speed_(speed)
    , total_(total)
    , color_(color)
    , isUpload_(isUpload) {}

QString TrafficInfoCompact::text(qint64 speed, qint64 total) {
    return bytes::cardSpeedText(speed) + QStringLiteral(" · ") + bytes::cardTotalText(total);
}

QFont TrafficInfoCompact::font() {
    QFont font;
    font.setPixelSize(11);
    return font;
}

// This sum must stay the one draw() subtracts from the row's right edge, or the text would start
// outside the width promised here.
qreal TrafficInfoCompact::width(qint64 speed, qint64 total) {
    return QFontMetricsF(font()).horizontalAdvance(text(speed, total)) + kSpacing + kArrow;
}

void TrafficInfoCompact::drawArrowCircle(QPainter& painter, const QRectF& box, const QColor& color, bool up) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, 1.1);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The 1.1 wide pen paints 0.55 to either side of the outline, so an inset of 0.6 keeps the
    // stroke inside the box.
    const QRectF circle = box.adjusted(0.6, 0.6, -0.6, -0.6);
    painter.drawEllipse(circle);
    const QPointF c = circle.center();
    const qreal r = circle.width() / 2;
    // The y axis points down, so -1 puts the tip above the centre. In a 10 by 10 box r is 4.4: an
    // up arrow's tip lies 2.2 above the centre and its barbs start 0.44 above it.
    const qreal dir = up ? -1 : 1;
    painter.drawLine(QPointF(c.x(), c.y() - dir * r * 0.5), QPointF(c.x(), c.y() + dir * r * 0.5));
    QPainterPath head;
    head.moveTo(c.x() - r * 0.4, c.y() + dir * r * 0.1);
    head.lineTo(c.x(), c.y() + dir * r * 0.5);
    head.lineTo(c.x() + r * 0.4, c.y() + dir * r * 0.1);
    painter.drawPath(head);
    painter.restore();
}

void TrafficInfoCompact::draw(QPainter& painter, const QRectF& row, qint64 speed, qint64 total,
                              const QColor& color, bool isUpload, const QColor& textColor) {
    const QString label = text(speed, total);
    const qreal textWidth = QFontMetricsF(font()).horizontalAdvance(label);
    const qreal left = row.right() - (textWidth + kSpacing + kArrow);
    painter.save();
    painter.setFont(font());
    painter.setPen(textColor);
    painter.drawText(QRectF(left, row.top(), textWidth + 1, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label);
    const QRectF arrow(row.right() - kArrow, row.center().y() - kArrow / 2, kArrow, kArrow);
    drawArrowCircle(painter, arrow, color, isUpload);
    painter.restore();
}

QSize TrafficInfoCompact::sizeHint() const {
    return {static_cast<int>(std::ceil(width(speed_, total_))), 14};
}

void TrafficInfoCompact::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QRectF(rect()), speed_, total_, color_, isUpload_, palette().color(QPalette::WindowText));
}

} // namespace tarnwick::settings
