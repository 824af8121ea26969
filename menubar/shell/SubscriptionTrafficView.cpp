/*
 * The card's texts, colour names and bar fraction are worked out once from the subscription's
 * figures, and painting uses only that result, so the days left do not advance while the view
 * exists. Colour names are turned into real colours at each paint. The text line is laid out from
 * both ends: the traffic figures claim the right edge, expiry and reset text keep their full
 * width, and the provider name gets what is left.
 */
#include "menubar/shell/SubscriptionTrafficView.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/SymbolIcons.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <algorithm>

namespace tarnwick::shell {

namespace {

// At this width the outer and inner margins leave 330 - 32 - 20 = 278 pixels for the text line and
// the bar.
constexpr int kSubscriptionTrafficViewWidth = 330;
constexpr int kOuterHorizontal = 16;
constexpr int kOuterVertical = 4;
constexpr int kInnerHorizontal = 10;
constexpr int kInnerVertical = 8;
constexpr int kSpacing = 6;
constexpr int kBarHeight = 6;

// Measuring and painting both use this font; the fixed height fits the text only as long as they
// agree.
QFont smallFont() {
    QFont font = MenuRowStyle::menuFont();
    font.setPixelSize(10);
    return font;
}

} // namespace

SubscriptionTrafficCard SubscriptionTrafficCard::from(const api::ProviderSubscriptionInfo& info,
                                                      const QDateTime& now) {
    SubscriptionTrafficCard card;
    // The profile names its providers: drawn isolated on one line.
    card.providerName = names::shownName(info.providerName.value_or(QString()));

    // Expire is in seconds since the epoch, and anything below 1 means no expiry. Every use of
    // daysLeft below comes after this check and the expired one.
    const bool hasExpiry = info.Expire >= 1;
    const bool expired = hasExpiry && QDateTime::fromSecsSinceEpoch(info.Expire) < now;
    const qint64 daysLeft = info.daysUntilExpiry(now);
    card.symbol = expired ? QStringLiteral("airplane.departure") : QStringLiteral("airplane");
    if (!hasExpiry)
        card.symbolColor = MenuColor::secondaryLabel;
    else if (expired)
        card.symbolColor = MenuColor::red;
    else if (daysLeft < 8)
        card.symbolColor = MenuColor::orange;
    else
        card.symbolColor = MenuColor::secondaryLabel;

    if (!hasExpiry) {
        card.expiryText = i18n::localized("subscription_traffic.never_expires");
        card.expiryColor = MenuColor::green;
    } else if (expired) {
        card.expiryText = i18n::localized("subscription_traffic.expired");
        card.expiryColor = MenuColor::red;
    } else {
        card.expiryText = i18n::localized("subscription_traffic.days_left").arg(daysLeft);
        // Same limit as the symbol's test above, as the days are whole numbers: 7 days left is
        // orange in both, 8 is not. Change the two together.
        card.expiryColor = daysLeft <= 7 ? MenuColor::orange : MenuColor::label;
    }
    // Left empty otherwise, and painting then drops the dot separator as well.
    if (info.Reset >= 1)
        card.resetText = i18n::localized("subscription_traffic.reset_days").arg(info.daysUntilReset(now));

    const qint64 used = info.Upload + info.Download;
    // A total below 1 would make the division meaningless, so the ratio stays 0 and the colour
    // green. Otherwise the limits belong to the higher step: 70 used of 100 is already orange, 90
    // is red.
    const double ratio = info.Total >= 1 ? static_cast<double>(used) / static_cast<double>(info.Total) : 0.0;
    if (info.Total < 1 || ratio < 0.7)
        card.usageColor = MenuColor::green;
    else if (ratio < 0.9)
        card.usageColor = MenuColor::orange;
    else
        card.usageColor = MenuColor::red;

    if (info.Total != 0) {
        card.remainingLabel = i18n::localized("subscription_traffic.remaining_short");
        // Use beyond the total shows as nothing remaining, not as a negative amount: 120 used of
        // 100 gives 0.
        card.amountText = api::ProviderSubscriptionInfo::formatBytes(std::max<qint64>(info.Total - used, 0));
        card.totalText = QStringLiteral("/ ") + api::ProviderSubscriptionInfo::formatBytes(info.Total);
    } else {
        card.usageColor = MenuColor::green;
        card.amountText = api::ProviderSubscriptionInfo::formatBytes(used);
        card.totalText = QStringLiteral("/ ∞");
    }
    const double usedShare = info.Total >= 1 ? std::min(ratio, 1.0) : 0.0;
    // 30 used of 100 leaves 0.7 of the bar. Without a total the used share is 0 and the bar is
    // full.
    card.remainingFraction = std::clamp(1.0 - usedShare, 0.0, 1.0);
    return card;
}

SubscriptionTrafficView::SubscriptionTrafficView(const api::ProviderSubscriptionInfo& info, QWidget* parent)
    : QWidget(parent)
    , card_(SubscriptionTrafficCard::from(info)) {
    // Only the height is fixed; a wider menu may stretch the card, and painting follows the actual
    // width.
    setMinimumWidth(sizeHint().width());
    setFixedHeight(sizeHint().height());
}

QSize SubscriptionTrafficView::sizeHint() const {
    const int line = QFontMetrics(smallFont()).height();
    return {kSubscriptionTrafficViewWidth,
            2 * kOuterVertical + 2 * kInnerVertical + line + kSpacing + kBarHeight};
}

void SubscriptionTrafficView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF frame =
        QRectF(rect()).adjusted(kOuterHorizontal, kOuterVertical, -kOuterHorizontal, -kOuterVertical);
    QPainterPath outline;
    // The half-pixel inset puts the one-pixel border line on whole pixels, so it stays sharp.
    outline.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.2f);
    painter.fillPath(outline, fill);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(outline);

    const QRectF content =
        frame.adjusted(kInnerHorizontal, kInnerVertical, -kInnerHorizontal, -kInnerVertical);
    const QFont font = smallFont();
    const QFontMetrics metrics(font);
    const qreal lineHeight = metrics.height();
    painter.setFont(font);

    // Right group first: it keeps its width, the provider name gives way.
    struct Piece {
        QString text;
        QColor color;
    };
    QList<Piece> right;
    const QColor usage = menuColor(card_.usageColor);
    if (!card_.remainingLabel.isEmpty())
        right.append({card_.remainingLabel, usage});
    right.append({card_.amountText, usage});
    right.append({card_.totalText, menuColor(MenuColor::label)});
    qreal x = content.right();
    // Walks from the last piece to the first, moving x left by each text's width and a gap of 2,
    // so the total ends exactly at the right edge.
    for (auto it = right.crbegin(); it != right.crend(); ++it) {
        const qreal w = metrics.horizontalAdvance(it->text);
        x -= w;
        painter.setPen(it->color);
        painter.drawText(QRectF(x, content.top(), w, lineHeight), Qt::AlignVCenter, it->text);
        x -= 2;
    }
    const qreal rightStart = x;

    qreal left = content.left();
    MenuRowStyle::drawSymbol(painter, QRectF(left, content.top() + (lineHeight - 10) / 2, 10, 10),
                             card_.symbol, menuColor(card_.symbolColor), 10);
    left += 10 + kSpacing;
    QList<Piece> tail{{card_.expiryText, menuColor(card_.expiryColor)}};
    if (!card_.resetText.isEmpty()) {
        tail.append({QStringLiteral("·"), menuColor(MenuColor::label)});
        tail.append({card_.resetText, menuColor(MenuColor::label)});
    }
    qreal tailWidth = 0;
    for (const Piece& piece : tail)
        tailWidth += metrics.horizontalAdvance(piece.text) + kSpacing;
    // With the right group starting at 200, left at 42 and a tail of 60, the name gets 200 - 6 -
    // 42 - 60 = 92 pixels. Longer names are elided; a short name still takes the whole width,
    // which keeps the tail next to the right group. The floor of 0 avoids a negative width.
    const qreal nameWidth = std::max<qreal>(0, rightStart - kSpacing - left - tailWidth);
    painter.setPen(menuColor(MenuColor::label));
    painter.drawText(QRectF(left, content.top(), nameWidth, lineHeight), Qt::AlignVCenter,
                     metrics.elidedText(card_.providerName, Qt::ElideRight, static_cast<int>(nameWidth)));
    left += nameWidth + kSpacing;
    for (const Piece& piece : tail) {
        const qreal w = metrics.horizontalAdvance(piece.text);
        painter.setPen(piece.color);
        painter.drawText(QRectF(left, content.top(), w, lineHeight), Qt::AlignVCenter, piece.text);
        left += w + kSpacing;
    }

    // The track spans the full content width and the bar covers a share of it: a fraction of 0.25
    // on 278 pixels gives 69.5.
    const QRectF track(content.left(), content.top() + lineHeight + kSpacing, content.width(), kBarHeight);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, 3, 3);
    QColor grey = menuColor(MenuColor::gray);
    grey.setAlphaF(0.2f);
    painter.fillPath(trackPath, grey);
    // Nothing remaining leaves the bare track.
    if (card_.remainingFraction > 0) {
        QPainterPath bar;
        bar.addRoundedRect(
            QRectF(track.topLeft(), QSizeF(track.width() * card_.remainingFraction, kBarHeight)), 3, 3);
        painter.fillPath(bar, usage);
    }
}

} // namespace tarnwick::shell

#include "moc_SubscriptionTrafficView.cpp"
