/*
 * Paints the identity card and picks the picture on it. Texts come from the identity service at
 * each paint, the picture is a child widget fed by refresh, and the background is an image kept
 * until the pixel size or ratio changes. During a test the asked number overrides the chosen
 * picture, and taps do nothing; otherwise a tap draws a new one.
 */
#include "dashboard/identity/view/IdentityCard.h"

#include "common/i18n/Localization.h"
#include "dashboard/identity/IdentityDataService.h"
#include "dashboard/identity/view/IdentityColors.h"
#include "dashboard/identity/view/NetworkNodeGraphic.h"
#include "dashboard/identity/view/PrismaticAccentLayer.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tarnwick::dashboard::identity {

namespace {

constexpr int kMargin = 24;
constexpr int kMatrixHeight = 200;
constexpr double kCornerRadius = 20;

// Works on its own copy of the font, so a freshly made font can be wrapped in place. The spacing
// is added in pixels, not as a percentage.
QFont tracked(QFont font, double spacing) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

} // namespace

QImage renderCardBackground(QSize size, double hue, double devicePixelRatio) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // Rounded up so that a fractional ratio does not cut the edge: 301 points at 1.5 are 451.5, so
    // 452 pixels.
    QImage image(QSize(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter opens, so the drawing below is in points while the image holds device
    // pixels.
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined contents; clearing it leaves the corners outside the rounded
    // outline transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(QPointF(0, 0), QSizeF(size));
    QPainterPath shape;
    shape.addRoundedRect(rect, kCornerRadius, kCornerRadius);
    QLinearGradient fill(rect.topLeft(), rect.bottomRight());
    fill.setColorAt(0, cardFillStart(hue));
    fill.setColorAt(1, cardFillEnd(hue));
    painter.fillPath(shape, fill);
    // The glow adds its light onto the card's colours, inside the card's outline only.
    painter.setClipPath(shape);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.setOpacity(kPrismaticOpacity);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect, renderPrismaticLayer(size, ratio));
    return image;
}

QString visibleName(const QString& rawName, bool privacyOn) {
    return privacyOn ? maskedName(rawName) : rawName;
}

IdentityCard::IdentityCard(IdentityDataService& identity, PrivacyManager& privacy, double hue,
                           RandomSource random, QWidget* parent)
    : QWidget(parent)
    , identity_(identity)
    , privacy_(privacy)
    , hue_(hue)
    , random_(std::move(random))
    , graphic_(new NetworkNodeGraphic(this)) {
    // The layout in paintEvent is computed from these same constants, so the widget must not be
    // resized.
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    graphic_->setGeometry(kMargin, kMargin, kWidth - 2 * kMargin, kMatrixHeight);
    // Taps anywhere on the card, the picture included, reach the card.
    graphic_->setAttribute(Qt::WA_TransparentForMouseEvents);
    graphic_->setGrid(9, 12);
    // One number both colours the card and seeds the picture.
    graphic_->setSeed(hue_);
    connect(&identity_, &IdentityDataService::changed, this, [this] { refresh(0); });
    // Privacy affects only the name line, so a repaint is enough; an identity change may also
    // alter the picture's letter and goes through refresh.
    connect(&privacy_, &PrivacyManager::enabledChanged, this, [this] { update(); });
    refresh(0);
}

// In a test, "520" gives number520. An answer that is no known number falls through to the
// ordinary picture, and mode_ is left untouched, so it returns when the test ends.
DotMatrixMode IdentityCard::effectiveMode() const {
    if (isTestMode_) {
        if (const auto number = numberMode(testAnswer_))
            return *number;
    }
    return mode_;
}

QString IdentityCard::nameLine() const {
    return visibleName(identity_.rawDisplayName(), privacy_.isEnabled());
}

void IdentityCard::setTestState(bool isTestMode, const QString& testAnswer) {
    // A repeated call with the same state must not start the fade again.
    if (isTestMode == isTestMode_ && testAnswer == testAnswer_)
        return;
    isTestMode_ = isTestMode;
    testAnswer_ = testAnswer;
    refresh(kQuestionFadeMs);
}

void IdentityCard::randomizeMode() {
    if (isTestMode_)
        return;
    // Any picture but the user's letter, which is never picked again once left.
    const int pick = 1 + random_.below(static_cast<int>(kAllDotMatrixModes.size()) - 1);
    // With 12 modes, below(11) gives 0 to 10 and the pick is 1 to 11. This relies on username
    // standing first in the array. The current picture is not excluded, so a tap can draw it
    // again.
    mode_ = kAllDotMatrixModes[static_cast<std::size_t>(pick)];
    refresh(kTapFadeMs);
}

void IdentityCard::refresh(int fadeMs) {
    // The picture gets the raw name even with privacy on; masking keeps the first character, so
    // the letter tells no more than the masked line does.
    graphic_->setUsername(identity_.rawDisplayName());
    graphic_->setMode(effectiveMode(), fadeMs);
    update();
}

const QImage& IdentityCard::background() {
    const double ratio = devicePixelRatioF();
    // Must round exactly as renderCardBackground does. If the two differed, the size test would
    // fail at each paint and the image would be rendered every time.
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)),
                       static_cast<int>(std::ceil(height() * ratio)));
    if (background_.isNull() || background_.size() != pixels || background_.devicePixelRatio() != ratio) {
        background_ = renderCardBackground(size(), hue_, ratio);
        ++backgroundRenders_;
    }
    return background_;
}

void IdentityCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.drawImage(QPointF(0, 0), background());

    const QColor white(Qt::white);
    QColor white95 = white;
    white95.setAlphaF(0.95f);
    QColor white70 = white;
    white70.setAlphaF(0.70f);
    const double contentWidth = kWidth - 2 * kMargin;

    // The title block and the bottom row share what the picture leaves, split evenly between
    // the two flexible spaces (at least 16 and 24 points).
    const QFont productFont = scriptFont(26);
    const QFont titleFont = systemFont(24, QFont::Bold);
    const QFont nameFont = systemFont(14, QFont::DemiBold);
    const QFont codeFont = monospacedFont(9, QFont::Medium);
    const QFont smallFont = systemFont(9);
    const QFont rankFont = tracked(systemFont(9, QFont::Medium), 1);
    const QFont dateFont = monospacedFont(14, QFont::DemiBold);
    const QFontMetricsF productMetrics(productFont);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF nameMetrics(nameFont);
    // Measured with the tracked rank font, in which "MEMBER SINCE" is drawn, so its width includes
    // the extra letter spacing.
    const QFontMetricsF smallMetrics(rankFont);
    const QFontMetricsF dateMetrics(dateFont);
    const double titleBlock = productMetrics.height() + 4 + titleMetrics.height();
    // The taller of the two bottom blocks sets the row's height; each block is later centred in
    // it.
    const double bottomRow = std::max(nameMetrics.height() + 2 + smallMetrics.height(),
                                      smallMetrics.height() + 2 + dateMetrics.height());
    const double free = kHeight - kMargin - kMatrixHeight - titleBlock - bottomRow - kMargin;
    // With 60 points free, 30 go above the title and 30 remain below it. With 20 free, the gap is
    // still 16 and only 4 remain, because the bottom row is placed from the lower edge and does
    // not move.
    const double gap = std::max(free / 2, 16.0);

    double y = kMargin + kMatrixHeight + gap;
    painter.setFont(productFont);
    painter.setPen(white95);
    painter.drawText(QRectF(kMargin, y, contentWidth, productMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, i18n::localized(QStringLiteral("Tarnwick")));
    y += productMetrics.height() + 4;
    painter.setFont(titleFont);
    painter.setPen(white);
    painter.drawText(QRectF(kMargin, y, contentWidth, titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, i18n::localized(QStringLiteral("Identity Card")));

    // Bottom row, from the bottom margin up.
    const double bottom = kHeight - kMargin;
    const double rowTop = bottom - bottomRow;

    // Right: "MEMBER SINCE" over the date.
    const QString since = i18n::localized(QStringLiteral("MEMBER SINCE"));
    const QString date = identity_.formattedFirstLaunchDate();
    // The right block is measured first, by its wider line, because the left block gets only what
    // remains.
    const double rightWidth =
        std::max(smallMetrics.horizontalAdvance(since), dateMetrics.horizontalAdvance(date));
    const double rightX = kWidth - kMargin - rightWidth;
    const double rightTop = rowTop + (bottomRow - (smallMetrics.height() + 2 + dateMetrics.height())) / 2;
    painter.setFont(rankFont);
    painter.setPen(white70);
    painter.drawText(QRectF(rightX, rightTop, rightWidth, smallMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, since);
    painter.setFont(dateFont);
    painter.setPen(white);
    painter.drawText(QRectF(rightX, rightTop + smallMetrics.height() + 2, rightWidth, dateMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, date);

    // Left: the name line over code · rank, cut to the room the right side leaves.
    const double leftWidth = std::max(0.0, rightX - kMargin - 8);
    // Half of the height this block does not use goes above it, as on the right, so the two stay
    // centred on each other.
    const double leftTop = rowTop + (bottomRow - (nameMetrics.height() + 2 + smallMetrics.height())) / 2;
    painter.setFont(nameFont);
    painter.setPen(white);
    painter.drawText(QRectF(kMargin, leftTop, leftWidth, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(nameLine(), Qt::ElideRight, leftWidth));
    double x = kMargin;
    const double lineTop = leftTop + nameMetrics.height() + 2;
    const double lineEnd = kMargin + leftWidth;
    // Draws one piece of the code and rank line and moves x past it. With 100 points of room, a
    // text 60 wide leaves the next piece starting at 64 with 36 left. A text too long is elided,
    // and pieces that would start at or past the end are dropped. The shared rectangle height
    // centres the different fonts on one line.
    auto piece = [&](const QFont& font, const QString& text) {
        if (x >= lineEnd)
            return;
        const QFontMetricsF metrics(font);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, lineEnd - x);
        painter.setFont(font);
        painter.setPen(white70);
        painter.drawText(QRectF(x, lineTop, lineEnd - x, smallMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, shown);
        x += metrics.horizontalAdvance(shown) + 4;
    };
    piece(codeFont, identity_.identityCode());
    // A middle dot as separator, with the 4-point step on either side.
    piece(smallFont, QString(QChar(0x00B7)));
    piece(rankFont, identity_.userTitle().toUpper());
}

void IdentityCard::mousePressEvent(QMouseEvent* event) {
    // Pressing another button clears the flag, so a left release after it does not count as a tap.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

// A tap needs both press and release of the left button, with the release inside the card;
// dragging off the card before letting go cancels it.
void IdentityCard::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (tap)
        randomizeMode();
    event->accept();
}

} // namespace tarnwick::dashboard::identity

#include "moc_IdentityCard.cpp"
