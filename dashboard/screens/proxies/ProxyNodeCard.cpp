#include "dashboard/screens/proxies/ProxyNodeCard.h"

#include "common/i18n/Localization.h"
#include "dashboard/screens/proxies/DelayRules.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>

namespace tarnwick::dashboard::proxies {

QString ProxyNodeCard::typeText() const {
    return nodeType ? *nodeType : QStringLiteral("Proxy");
}

ProxyNodeCard::Slot ProxyNodeCard::slot() const {
    if (isTesting)
        return Slot::spinner;
    return delay ? Slot::badge : Slot::dash;
}

void ProxyNodeCard::paint(QPainter& painter, const QRectF& rect, qreal phase) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (isSelecting)
        painter.setOpacity(0.5);
    const QPalette palette = QGuiApplication::palette();
    QColor background = palette.color(QPalette::Base);
    if (isSelected) {
        background = palette.color(QPalette::Highlight);
        background.setAlphaF(0.15);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(rect, 8, 8);

    const QRectF inner = rect.adjusted(10, 10, -10, -10);
    const QFont nameFont = subheadlineFont(QFont::Medium);
    const QFontMetricsF nameMetrics(nameFont);
    painter.setFont(nameFont);
    painter.setPen(palette.color(QPalette::WindowText));
    const QRectF nameRect(inner.left(), inner.top(), inner.width(), nameMetrics.height());
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(name, Qt::ElideRight, inner.width()));

    const QRectF line(inner.left(), inner.bottom() - kDelaySlotHeight, inner.width(), kDelaySlotHeight);
    const QRectF slotRect(line.right() - kDelaySlotWidth, line.top(), kDelaySlotWidth, kDelaySlotHeight);
    const QFont typeFont = captionFont();
    const QFontMetricsF typeMetrics(typeFont);
    painter.setFont(typeFont);
    painter.setPen(secondaryColor());
    const qreal typeWidth = std::max<qreal>(0, line.width() - kDelaySlotWidth - 4);
    painter.drawText(QRectF(line.left(), line.top(), typeWidth, line.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     typeMetrics.elidedText(typeText(), Qt::ElideRight, typeWidth));

    switch (slot()) {
    case Slot::spinner:
        paintSpinner(painter, QPointF(slotRect.right() - kDelaySlotHeight / 2, slotRect.center().y()),
                     kDelaySlotHeight * 0.9, phase);
        break;
    case Slot::badge:
        paintDelayBadge(painter, slotRect, *delay);
        break;
    case Slot::dash:
        painter.setFont(badgeFont());
        painter.setPen(secondaryColor());
        painter.drawText(slotRect, Qt::AlignRight | Qt::AlignVCenter, i18n::localized(QStringLiteral("-")));
        break;
    }
    painter.restore();
}

} // namespace tarnwick::dashboard::proxies
