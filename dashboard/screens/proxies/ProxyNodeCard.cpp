/*
 * Measures and paints one node's card onto a painter the caller supplies. slot() decides between
 * spinner, badge and dash, and both typeWidth and paint follow it, so the room left for the type
 * fits what is drawn beside it. Texts come from the shaped-text cache and backgrounds from a small
 * pixmap cache. cutName shapes the name just as paint does to tell whether it was cut.
 */
#include "dashboard/screens/proxies/ProxyNodeCard.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/screens/proxies/ShapedText.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard::proxies {

QString ProxyNodeCard::typeText() const {
    return nodeType ? *nodeType : QStringLiteral("Proxy");
}

ProxyNodeCard::Slot ProxyNodeCard::slot() const {
    if (isTesting)
        return Slot::spinner;
    return delay ? Slot::badge : Slot::dash;
}

qreal ProxyNodeCard::typeWidth(qreal lineWidth) const {
    qreal shown = kDelaySlotWidth;
    switch (slot()) {
    case Slot::spinner:
        shown = kDelaySlotHeight;
        break;
    case Slot::badge:
        shown = badgeWidth(delayText(*delay));
        break;
    case Slot::dash:
        shown = shapedText(i18n::localized(QStringLiteral("-")), badgeFont()).width;
        break;
    }
    // On a 140-point line a 36-point badge leaves 140 - 36 - 4 = 100 for the type; a 60-point one
    // counts as 50 and leaves 86. A line too short gives 0, because shapedText takes a negative
    // width to mean no cutting.
    return std::max<qreal>(0, lineWidth - std::min(shown, kDelaySlotWidth) - 4);
}

namespace {

// The card's content inside its 10-point margins.
QRectF innerRect(const QRectF& card) {
    return card.adjusted(10, 10, -10, -10);
}

ShapedText shapedName(const QString& name, const QRectF& inner) {
    return shapedText(name, subheadlineFont(QFont::Medium), inner.width());
}

} // namespace

QString ProxyNodeCard::cutName(const QRectF& rect) const {
    // shapedText passes the name through shownName before cutting it, so the whole name must go
    // through it too, or the two could differ without a cut.
    const QString whole = names::shownName(name);
    return shapedName(name, innerRect(rect)).text.text() == whole ? QString() : whole;
}

qreal ProxyNodeCard::usualWidth() {
    qreal type = 0;
    for (const char* usual : {"Shadowsocks", "ShadowsocksR", "LoadBalance", "WireGuard", "Hysteria2"})
        type = std::max(type, shapedText(QString::fromLatin1(usual), captionFont()).width);
    const qreal badge = std::min(badgeWidth(delayText(999)), kDelaySlotWidth);
    // Uses the same margins and gap as the painted card. With a 70.4-point type and a 30-point
    // badge, ceil(124.4) = 125, and the type gets 125 - 20 - 30 - 4 = 71. Without the ceil it
    // would get 70.4, which shapedText floors to 70 and cuts.
    return std::ceil(10 + type + 4 + badge + 10);
}

namespace {

QPixmap cardBackground(const QSize& size, const QColor& colour, qreal ratio) {
    struct Made {
        QSize size;
        QRgb colour;
        qreal ratio;
        QPixmap pixmap;
    };
    // A grid has one width; a few grids and two colours make a handful.
    static QList<Made> made;
    for (const Made& m : std::as_const(made)) {
        if (m.size == size && m.colour == colour.rgba() && m.ratio == ratio)
            return m.pixmap;
    }
    // The pixmap holds device pixels: 200 by 56 at ratio 2 makes 400 by 112, while the painter
    // below still works in points.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        // This scope ends the painter before the pixmap is copied into the list and returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 8, 8);
    }
    // Drops the entry made first, not the least used one, so resizing cannot grow the list past
    // 32.
    if (made.size() >= 32)
        made.removeFirst();
    made.append({size, colour.rgba(), ratio, pixmap});
    return pixmap;
}

} // namespace

void ProxyNodeCard::paint(QPainter& painter, const QRectF& rect, qreal phase) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the whole card fades; restore() at the end takes it back
    // for the next card.
    if (isSelecting)
        painter.setOpacity(0.5);
    const QPalette palette = QGuiApplication::palette();
    QColor background = palette.color(QPalette::Base);
    if (isSelected) {
        background = palette.color(QPalette::Highlight);
        background.setAlphaF(0.15);
    }
    // The rounded background is drawn once per size and colour and then copied: filling the
    // curve anew for each card of a grid costs more than all its texts.
    const QPoint origin(static_cast<int>(std::lround(rect.left())),
                        static_cast<int>(std::lround(rect.top())));
    painter.drawPixmap(origin,
                       cardBackground(QSize(static_cast<int>(rect.width()), static_cast<int>(rect.height())),
                                      background, painter.device()->devicePixelRatioF()));

    const QRectF inner = innerRect(rect);
    const ShapedText shownName = shapedName(name, inner);
    painter.setPen(palette.color(QPalette::WindowText));
    drawShaped(painter, shownName, QRectF(inner.left(), inner.top(), inner.width(), shownName.height),
               Qt::AlignLeft);

    const QRectF line(inner.left(), inner.bottom() - kDelaySlotHeight, inner.width(), kDelaySlotHeight);
    const QRectF slotRect(line.right() - kDelaySlotWidth, line.top(), kDelaySlotWidth, kDelaySlotHeight);
    const qreal typeRoom = typeWidth(line.width());
    painter.setPen(secondaryColor());
    drawShaped(painter, shapedText(typeText(), captionFont(), typeRoom),
               QRectF(line.left(), line.top(), typeRoom, line.height()), Qt::AlignLeft);

    switch (slot()) {
    case Slot::spinner:
        // Centred in the rightmost 16 points of the slot, the width typeWidth sets aside for it.
        paintSpinner(painter, QPointF(slotRect.right() - kDelaySlotHeight / 2, slotRect.center().y()),
                     kDelaySlotHeight * 0.9, phase);
        break;
    case Slot::badge:
        paintDelayBadge(painter, slotRect, *delay);
        break;
    case Slot::dash:
        painter.setPen(secondaryColor());
        drawShaped(painter, shapedText(i18n::localized(QStringLiteral("-")), badgeFont()), slotRect,
                   Qt::AlignRight);
        break;
    }
    painter.restore();
}

} // namespace tarnwick::dashboard::proxies
