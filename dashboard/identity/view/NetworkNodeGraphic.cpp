/*
 * Draws a grid of white dots whose opacities follow from the mode, username, seed and grid size. A
 * changed setting is stored and passed through retarget, which works out the new target picture
 * and either jumps to it or starts a fade. The animation just moves progress_ and asks for a
 * repaint; painting blends from_ and to_ by that progress, so the two vectors and progress_ have
 * to change together.
 */
#include "dashboard/identity/view/NetworkNodeGraphic.h"

#include <QPainter>

#include <algorithm>

namespace tarnwick::dashboard::identity {

void paintDotMatrix(QPainter& painter, const QRectF& rect, int rows, int cols,
                    const QVector<double>& opacities) {
    const DotGeometry g = dotGeometry(rect.width(), rect.height(), rows, cols);
    if (g.dot <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The shorter of grid and vector sets the limit: 108 grid dots with 100 opacities draw 100
    // dots, and nothing is read past the end.
    const int count = std::min<int>(g.rows * g.cols, static_cast<int>(opacities.size()));
    for (int i = 0; i < count; ++i) {
        painter.setBrush(QColor(255, 255, 255, qBound(0, qRound(opacities[i] * 255), 255)));
        const QPointF centre = g.centre(i) + rect.topLeft();
        painter.drawEllipse(centre, g.dot / 2, g.dot / 2);
    }
    painter.restore();
}

NetworkNodeGraphic::NetworkNodeGraphic(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    fade_.setStartValue(0.0);
    fade_.setEndValue(1.0);
    fade_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
    retarget(0);
}

void NetworkNodeGraphic::setSeed(double seed) {
    seed_ = seed;
    retarget(0);
}

void NetworkNodeGraphic::setUsername(const QString& username) {
    if (username == username_)
        return;
    username_ = username;
    retarget(0);
}

void NetworkNodeGraphic::setGrid(int rows, int cols) {
    rows_ = std::max(1, rows);
    cols_ = std::max(1, cols);
    retarget(0);
}

void NetworkNodeGraphic::setMode(DotMatrixMode mode, int fadeMs) {
    if (mode == mode_)
        return;
    mode_ = mode;
    retarget(fadeMs);
}

QVector<double> NetworkNodeGraphic::targetOpacities() const {
    const QSet<int> lit = litDots(mode_, username_, seed_, cols_);
    QVector<double> opacities(rows_ * cols_);
    for (int i = 0; i < opacities.size(); ++i)
        opacities[i] = lit.contains(i) ? kLitOpacity : unlitOpacity(i, seed_, cols_);
    return opacities;
}

QVector<double> NetworkNodeGraphic::currentOpacities() const {
    QVector<double> now(to_.size());
    for (int i = 0; i < now.size(); ++i) {
        const double from = i < from_.size() ? from_[i] : to_[i];
        now[i] = from + (to_[i] - from) * progress_;
    }
    return now;
}

double NetworkNodeGraphic::dotOpacity(int index) const {
    const QVector<double> now = currentOpacities();
    return index >= 0 && index < now.size() ? now[index] : 0.0;
}

void NetworkNodeGraphic::retarget(int fadeMs) {
    // Taken before to_ is replaced, so a fade interrupted midway goes on from what is on screen: a
    // dot halfway from 0.2 to 1.0 starts again at 0.6.
    QVector<double> from = currentOpacities();
    to_ = targetOpacities();
    fade_.stop();
    // Dots are paired by index, so a fade needs equal counts; the constructor's call, with an
    // empty `from`, jumps straight to the picture.
    if (fadeMs > 0 && from.size() == to_.size()) {
        from_ = from;
        progress_ = 0.0;
        fade_.setDuration(fadeMs);
        fade_.start();
    } else {
        from_ = to_;
        progress_ = 1.0;
    }
    update();
}

void NetworkNodeGraphic::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintDotMatrix(painter, QRectF(rect()), rows_, cols_, currentOpacities());
}

} // namespace tarnwick::dashboard::identity

#include "moc_NetworkNodeGraphic.cpp"
