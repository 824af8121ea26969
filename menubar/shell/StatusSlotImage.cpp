#include "menubar/shell/StatusSlotImage.h"

#include "menubar/shell/NumberText.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnwick::shell {

namespace {

void drawLine(QPainter& painter, const QRectF& box, const QString& text) {
    // As large as the line allows (at least the minimum), squeezed sideways when too wide.
    QFont font = QGuiApplication::font();
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(std::max(kMinSpeedTextPixels, static_cast<int>(std::floor(box.height() * 0.92))));
    const qreal width = QFontMetricsF(font).horizontalAdvance(text);
    painter.save();
    painter.setFont(font);
    painter.translate(box.right(), box.top());
    if (width > box.width())
        painter.scale(box.width() / width, 1.0);
    const qreal drawnWidth = std::max(width, box.width());
    painter.drawText(QRectF(-drawnWidth, 0, drawnWidth, box.height()), Qt::AlignRight | Qt::AlignVCenter,
                     text);
    painter.restore();
}

} // namespace

bool StatusSlotContent::operator==(const StatusSlotContent& other) const {
    return icon.cacheKey() == other.icon.cacheKey() && showIcon == other.showIcon &&
           showSpeed == other.showSpeed && upload == other.upload && download == other.download;
}

QString compactSpeedText(qint64 kibPerSecond) {
    if (kibPerSecond < 1000)
        return QString::number(std::max<qint64>(kibPerSecond, 0)) + QLatin1Char('K');
    const double mib = static_cast<double>(kibPerSecond) / 1024.0;
    const auto scaled = [](double value, QChar unit) {
        return (value < 9.95 ? fixedText(value, 1) : fixedText(value, 0)) + unit;
    };
    if (mib < 999.5)
        return scaled(mib, QLatin1Char('M'));
    return scaled(mib / 1024.0, QLatin1Char('G'));
}

QImage composeStatusSlot(const StatusSlotContent& content, int side) {
    if (side <= 0)
        return {};
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::black);

    const bool speeds = content.showSpeed && side >= kMinSpeedSlot;
    const bool icon =
        !content.icon.isNull() && (content.showIcon || !speeds) && (!speeds || side >= kMinIconAndSpeedSlot);
    qreal top = 0;
    if (icon) {
        // Alone, the icon fills the slot; above the speeds it takes what the two lines leave.
        const int iconSide = speeds ? side - 2 * (kMinSpeedTextPixels + 1) : side;
        QImage scaled =
            content.icon.scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(1.0); // drawn pixel for pixel, whatever density it was made at
        painter.drawImage(QPointF((side - scaled.width()) / 2.0, 0), scaled);
        top = speeds ? iconSide : side;
    }
    if (speeds) {
        const qreal lineHeight = (side - top) / 2.0;
        const qreal inset = side >= 24 ? 1 : 0;
        const QRectF upper(inset, top, side - 2 * inset, lineHeight);
        const QRectF lower(inset, top + lineHeight, side - 2 * inset, lineHeight);
        drawLine(painter, upper, compactSpeedText(content.upload));
        drawLine(painter, lower, compactSpeedText(content.download));
    }
    return image;
}

} // namespace tarnwick::shell
