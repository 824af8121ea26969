#include "dashboard/shell/StateWidgets.h"

#include <QLabel>
#include <QPainter>

namespace tarnwick::dashboard {

BusySpinner::BusySpinner(qreal diameter, qreal penWidth, qreal alpha, QWidget* parent)
    : QWidget(parent)
    , diameter_(diameter)
    , penWidth_(penWidth)
    , alpha_(alpha) {
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::showEvent(QShowEvent*) {
    timer_.start();
}

void BusySpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = palette().color(QPalette::Active, QPalette::WindowText);
    colour.setAlphaF(alpha_);
    painter.setPen(QPen(colour, penWidth_, Qt::SolidLine, Qt::RoundCap));
    const QRectF box(width() / 2.0 - diameter_ / 2, height() / 2.0 - diameter_ / 2, diameter_, diameter_);
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

void makeHeadline(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
}

} // namespace tarnwick::dashboard
