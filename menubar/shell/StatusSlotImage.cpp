#include "menubar/shell/StatusSlotImage.h"

#include "common/bytes/ByteCountText.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarnwick::shell {

namespace {

// `text` right-aligned in `box` in `font`, squeezed sideways when too wide.
void drawSqueezed(QPainter& painter, const QRectF& box, const QFont& font, const QString& text) {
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

// One speed line, as large as the line allows (at least the minimum); `mark` (an arrow) goes
// narrow at its left edge.
void drawLine(QPainter& painter, QRectF box, const QString& text, const QString& mark) {
    QFont font = QGuiApplication::font();
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::DemiBold);
    font.setPixelSize(std::max(kMinSpeedTextPixels, static_cast<int>(std::floor(box.height() * 0.92))));
    if (!mark.isEmpty()) {
        QFont markFont = font;
        markFont.setWeight(QFont::Normal);
        const qreal markWidth =
            std::min(QFontMetricsF(markFont).horizontalAdvance(mark), std::floor(box.width() / 4));
        drawSqueezed(painter, QRectF(box.left(), box.top(), markWidth, box.height()), markFont, mark);
        box.setLeft(box.left() + markWidth);
    }
    drawSqueezed(painter, box, font, text);
}

} // namespace

bool StatusSlotContent::operator==(const StatusSlotContent& other) const {
    return icon.cacheKey() == other.icon.cacheKey() && showIcon == other.showIcon &&
           showSpeed == other.showSpeed && upload == other.upload && download == other.download;
}

QImage composeStatusSlot(const StatusSlotContent& content, int side) {
    return composeStatusSlot(content, QSize(side, side));
}

QImage composeStatusSlot(const StatusSlotContent& content, const QSize& slot) {
    if (slot.isEmpty())
        return {};
    const int width = slot.width();
    const int height = slot.height();
    QImage image(slot, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::black);

    const bool speeds = content.showSpeed && std::min(width, height) >= kMinSpeedSlot;
    const bool icon = !content.icon.isNull() && (content.showIcon || !speeds) &&
                      (!speeds || height >= kMinIconAndSpeedSlot);
    // Alone, the icon fills the slot's square; above the speeds it takes what the two lines leave.
    // A line is no taller than half the width, so its text is not squeezed thin in a tall slot.
    const int minLine = kMinSpeedTextPixels + 1;
    const int iconSide = !icon ? 0 : speeds ? std::min(width, height - 2 * minLine) : std::min(width, height);
    const qreal lineHeight =
        !speeds ? 0 : std::min((height - iconSide) / 2.0, std::max<qreal>(minLine, width / 2.0));
    // What is drawn is centred in the height.
    qreal top = std::floor((height - iconSide - 2 * lineHeight) / 2.0);
    if (icon) {
        QImage scaled =
            content.icon.scaled(iconSide, iconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(1.0); // drawn pixel for pixel, whatever density it was made at
        painter.drawImage(QPointF((width - scaled.width()) / 2.0, top), scaled);
        top += iconSide;
    }
    if (speeds) {
        const qreal inset = width >= 24 ? 1 : 0;
        const QRectF upper(inset, top, width - 2 * inset, lineHeight);
        const QRectF lower(inset, top + lineHeight, width - 2 * inset, lineHeight);
        // The icon that says what the numbers are had no room: arrows tell the two apart.
        const bool marked = content.showIcon && !icon;
        drawLine(painter, upper, bytes::compactSpeedText(content.upload),
                 marked ? QStringLiteral("↑") : QString());
        drawLine(painter, lower, bytes::compactSpeedText(content.download),
                 marked ? QStringLiteral("↓") : QString());
    }
    return image;
}

} // namespace tarnwick::shell
