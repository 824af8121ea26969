/*
 * Paints the statistic and badge tiles straight onto their widgets, with no child labels. A setter
 * stores the new state and asks for a repaint; paintEvent then works out fonts, positions and
 * cut-off text from the current width. The size hints add up the same paddings and font heights
 * that painting uses, so the two have to change together. Free functions supply a badge's symbol,
 * its caption text and the display order.
 */
#include "dashboard/identity/view/IdentityTiles.h"

#include "common/i18n/Localization.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/identity/IdentityDataService.h"
#include "dashboard/identity/view/IdentityColors.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarnwick::dashboard::identity {

namespace {

constexpr int kPadding = 12;
constexpr int kIconFrame = 32;
constexpr int kBadgeCircle = 44;

QFont valueFont() {
    return systemFont(15, QFont::DemiBold);
}

// A value's text is shown whole down to this share of its font size before it is cut.
constexpr double kSmallestValueScale = 0.7;

} // namespace

// Returns the natural 15 pixel font if the value fits, else one scaled by width over advance: a
// value 120 wide with room for 100 gives 12.5, set as 12. At the smallest size the text may still
// be too wide, so the caller has to elide it.
QFont fittedValueFont(const QString& value, double width) {
    const QFont natural = valueFont();
    const double advance = QFontMetricsF(natural).horizontalAdvance(value);
    // An empty value has no advance and must not reach the division below.
    if (advance <= width || advance <= 0)
        return natural;
    // The font is sized in pixels or in points; either is scaled the same way.
    const bool pixels = natural.pixelSize() > 0;
    const double size = pixels ? natural.pixelSize() : natural.pointSizeF();
    const double smallest = size * kSmallestValueScale;
    QFont font = natural;
    const auto setSize = [&font, pixels](double next) {
        if (pixels)
            font.setPixelSize(std::max(1, static_cast<int>(std::floor(next))));
        else
            font.setPointSizeF(next);
    };
    double next = std::max(smallest, size * width / advance);
    setSize(next);
    // Sizes round to what the font has: a step smaller until it fits or reaches the floor.
    while (QFontMetricsF(font).horizontalAdvance(value) > width && next > smallest) {
        // Sizes are cut to whole pixels, so 12.5 and 12 both give 12 and some steps change
        // nothing. The last step is 10.5, set as 10, and ends the loop.
        next = std::max(smallest, next - 0.5);
        setSize(next);
    }
    return font;
}

StatCell::StatCell(QString title, QString icon, QColor iconColor, QWidget* parent)
    : QWidget(parent)
    , title_(std::move(title))
    , icon_(std::move(icon))
    , iconColor_(std::move(iconColor)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StatCell::setValue(const QString& value) {
    // An unchanged value costs no repaint. A new one needs no new layout, since the size hint does
    // not depend on the text.
    if (value == value_)
        return;
    value_ = value;
    update();
}

QSize StatCell::sizeHint() const {
    const int text =
        QFontMetrics(systemFont(textStyle::caption)).height() + 2 + QFontMetrics(valueFont()).height();
    return {200, 2 * kPadding + std::max(kIconFrame, text)};
}

QSize StatCell::minimumSizeHint() const {
    // This minimum, 66 wide, lets the grid squeeze tiles below the hinted 200: two hints and the
    // gap make 408, more than the sheet's right column has.
    return {10 + 2 * kPadding + kIconFrame, sizeHint().height()};
}

void StatCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(tile, secondaryLabel(0.05));

    const double glyph = textStyle::title2;
    const QRectF iconRect(kPadding, (height() - kIconFrame) / 2.0, kIconFrame, kIconFrame);
    painter.drawImage(iconRect.topLeft(),
                      symbols::symbolImage(icon_, iconColor_, iconRect.size(), glyph, devicePixelRatioF()));

    const QFont titleFont = systemFont(textStyle::caption);
    const double x = kPadding + kIconFrame + 12;
    // The text starts at 56, so a tile 172 wide leaves 104 for it; one narrower than 68 gives 0
    // and not a negative width.
    const double width = std::max(0.0, this->width() - x - kPadding);
    const QFont value = fittedValueFont(value_, width);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF valueMetrics(value);
    const double textHeight = titleMetrics.height() + 2 + valueMetrics.height();
    // Title, gap and value are centred as one block, so a shrunken value moves the title down a
    // little.
    const double top = (height() - textHeight) / 2;
    painter.setFont(titleFont);
    painter.setPen(secondaryLabel());
    painter.drawText(QRectF(x, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, width));
    painter.setFont(value);
    painter.setPen(primaryLabel());
    painter.drawText(QRectF(x, top + titleMetrics.height() + 2, width, valueMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     valueMetrics.elidedText(value_, Qt::ElideRight, width));
}

QString badgeSymbol(Badge badge) {
    // With no default branch the compiler can warn when a new badge has no symbol; a value outside
    // the enum gives an empty name.
    switch (badge) {
    case Badge::earlyBird:
        return QStringLiteral("bird.fill");
    case Badge::speedster:
        return QStringLiteral("bolt.fill");
    case Badge::endurance:
        return QStringLiteral("timer");
    case Badge::globetrotter:
        return QStringLiteral("globe.asia.australia.fill");
    case Badge::anniversary:
        return QStringLiteral("birthday.cake.fill");
    case Badge::dataMaster:
        return QStringLiteral("arrow.up.arrow.down.circle.fill");
    }
    return {};
}

const QList<Badge>& badgeDisplayOrder() {
    // The sheet makes one cell for each entry, so a badge left out here is not shown.
    static const QList<Badge> order{Badge::earlyBird,    Badge::speedster,   Badge::endurance,
                                    Badge::globetrotter, Badge::anniversary, Badge::dataMaster};
    return order;
}

QString badgeUnlockText(std::optional<double> unlockTime) {
    // Only a missing time counts as locked; a time of 0 is still turned into a date.
    if (!unlockTime)
        return i18n::localized(QStringLiteral("identity.badge.locked"));
    return unlockDateText(*unlockTime);
}

BadgeCell::BadgeCell(Badge badge, QColor accentColor, QWidget* parent)
    : QWidget(parent)
    , badge_(badge)
    , accent_(std::move(accentColor)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BadgeCell::setState(bool isUnlocked, std::optional<double> unlockTime) {
    unlocked_ = isUnlocked;
    unlockTime_ = unlockTime;
    update();
}

QSize BadgeCell::sizeHint() const {
    const int title = QFontMetrics(systemFont(textStyle::caption2)).height();
    const int caption = QFontMetrics(systemFont(9)).height();
    return {80, kBadgeCircle + 4 + title + 4 + caption};
}

QSize BadgeCell::minimumSizeHint() const {
    return {10, sizeHint().height()};
}

void BadgeCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF circle((width() - kBadgeCircle) / 2.0, 0, kBadgeCircle, kBadgeCircle);
    QColor fill = unlocked_ ? accent_ : secondaryLabel();
    // The factor multiplies the alpha the colour already has: a locked badge gets 0.55 × 0.08 =
    // 0.044, an unlocked one with an opaque accent 0.15.
    fill.setAlphaF(static_cast<float>(fill.alphaF() * (unlocked_ ? 0.15 : 0.08)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(circle);
    const QColor symbolColor = unlocked_ ? accent_ : secondaryLabel(0.40);
    painter.drawImage(circle.topLeft(), symbols::symbolImage(badgeSymbol(badge_), symbolColor, circle.size(),
                                                             18, devicePixelRatioF()));

    // The title shrinks to 80 % of its size before it is cut.
    const QString title = i18n::localized(titleKey(badge_));
    QFont titleFont = systemFont(textStyle::caption2);
    const double full = textStyle::caption2;
    // systemFont rounds to whole pixels, so the steps 10, 9.5, 9, 8.5 and 8 are drawn as 10, 10,
    // 9, 9 and 8. The small tolerance keeps rounding from dropping the last step; if that is too
    // wide as well, the title is elided.
    for (double size = full; size >= full * 0.8 - 1e-9; size -= 0.5) {
        titleFont = systemFont(size);
        if (QFontMetricsF(titleFont).horizontalAdvance(title) <= width())
            break;
    }
    const QFontMetricsF titleMetrics(titleFont);
    const double titleTop = kBadgeCircle + 4;
    painter.setFont(titleFont);
    painter.setPen(unlocked_ ? primaryLabel() : secondaryLabel(0.5));
    painter.drawText(QRectF(0, titleTop, width(), titleMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                     titleMetrics.elidedText(title, Qt::ElideRight, width()));

    const QFont captionFont = systemFont(9);
    const QFontMetricsF captionMetrics(captionFont);
    painter.setFont(captionFont);
    painter.setPen(secondaryLabel(0.6));
    // The caption hangs from the title's real height: a shrunken title draws it up, and it stays
    // within the height sizeHint counted for the full size.
    painter.drawText(QRectF(0, titleTop + titleMetrics.height() + 4, width(), captionMetrics.height()),
                     Qt::AlignHCenter | Qt::AlignVCenter,
                     captionMetrics.elidedText(unlockText(), Qt::ElideRight, width()));
}

} // namespace tarnwick::dashboard::identity

#include "moc_IdentityTiles.cpp"
