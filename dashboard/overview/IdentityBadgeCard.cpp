/*
 * Paints the sidebar's badge by hand and runs the cat that walks in on it. A show event calls
 * startEntrance, which refreshes the service and either puts the cat at its recorded place or
 * starts the entrance coroutine, which waits, slides, records the resting place and wiggles.
 * CatAnimationState lives outside the card, so that place and the played flag carry over to a
 * later card. Animations and coroutines set values such as shownOffset_ and hoverAmount_ and ask
 * for a repaint; paintEvent reads them with the service's current texts.
 */
#include "dashboard/overview/IdentityBadgeCard.h"

#include "common/symbols/SymbolIcons.h"
#include "dashboard/identity/IdentityDataService.h"
#include "dashboard/overview/OverviewStyle.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <QConicalGradient>
#include <QFontDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QSvgRenderer>

namespace tarnwick::dashboard::overview {

using namespace std::chrono_literals;

namespace {

// kBodyHeight is also the y of the card's top edge, so changing it moves the card and the widget's
// height along with the cat.
constexpr double kBodyWidth = 40;
constexpr double kBodyHeight = 32;
constexpr double kPawWidth = 56;
constexpr double kPawHeight = 13;
constexpr double kSideSpace = 8;

QFont nameFont() {
    QFont font = textFont(TextStyle::body, QFont::Medium);
    font.setPixelSize(13);
    return font;
}

QFont codeFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

// Our own artwork, drawn in its colours; nothing when it is missing.
void drawArtwork(QPainter& painter, const QString& name, const QRectF& frame) {
    const std::optional<QString> resource = symbols::symbolResource(name);
    if (!resource)
        return;
    QSvgRenderer renderer(*resource);
    if (!renderer.isValid())
        return;
    // Fitted with its aspect ratio kept.
    const QSizeF natural = renderer.defaultSize();
    QSizeF fitted = natural.scaled(frame.size(), Qt::KeepAspectRatio);
    renderer.render(&painter,
                    QRectF(frame.center().x() - fitted.width() / 2, frame.center().y() - fitted.height() / 2,
                           fitted.width(), fitted.height()));
}

} // namespace

// Draws the side first with bound 2, then the target with bound 3, so a scripted generator must
// answer in that order. An empty function falls back to the system's generator.
CatAnimationState::CatAnimationState(RandomBelow random)
    : random_(random ? std::move(random) : RandomBelow([](int bound) {
        return static_cast<int>(QRandomGenerator::system()->bounded(bound));
    })) {
    initialOffset_ = random_(2) == 0 ? -40 : 40;
    const double targets[] = {-15, 0, 15};
    targetOffset_ = targets[random_(3)];
    currentOffset = initialOffset_;
}

CatAnimationState& CatAnimationState::shared() {
    static CatAnimationState state;
    return state;
}

// A target on the side the cat came from is replaced by a fresh draw from the other two: from -40
// with target -15 it gives 0 or 15, while from 40 the same -15 stands. The draw is not stored, so
// two calls can differ; entrance calls it once and reuses the result.
double CatAnimationState::walkTarget() {
    if (initialOffset_ < 0 && targetOffset_ < 0)
        return random_(2) == 0 ? 0 : 15;
    if (initialOffset_ > 0 && targetOffset_ > 0)
        return random_(2) == 0 ? -15 : 0;
    return targetOffset_;
}

IdentityBadgeCard::IdentityBadgeCard(identity::IdentityDataService& identity, PrivacyManager& privacy,
                                     CatAnimationState& cat, async::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , identity_(identity)
    , privacy_(privacy)
    , cat_(cat)
    , clock_(clock) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pose_.offsetX = cat_.currentOffset;
    shownOffset_ = pose_.offsetX;
    slide_.setEasingCurve(QEasingCurve::InOutQuad);
    // shownOffset_ follows the slide frame by frame, while pose_.offsetX already holds the
    // destination; painting uses the former.
    connect(&slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownOffset_ = value.toDouble();
        update();
    });
    // The paws bob between 0 and 2 px while walking, 0.15 s each way.
    paws_.setStartValue(0.0);
    paws_.setKeyValueAt(0.5, 2.0);
    paws_.setEndValue(0.0);
    paws_.setDuration(300);
    paws_.setLoopCount(-1);
    paws_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&paws_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        pose_.pawOffsetY = value.toDouble();
        update();
    });
    hover_.setDuration(150);
    hover_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&hover_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        hoverAmount_ = value.toDouble();
        update();
    });
    connect(&privacy_, &PrivacyManager::enabledChanged, this, qOverload<>(&QWidget::update));
    // The sheet refreshes the same service: what it shows, the card shows.
    connect(&identity_, &identity::IdentityDataService::changed, this, qOverload<>(&QWidget::update));
    connect(this, &IdentityBadgeCard::clicked, this, [this] {
        // Calling an empty std::function throws, so without a hook a click does nothing here.
        if (openIdentity_)
            openIdentity_();
    });
}

QString IdentityBadgeCard::shownName() const {
    const QString& name = identity_.rawDisplayName();
    return privacy_.isEnabled() ? identity::maskedName(name) : name;
}

QString IdentityBadgeCard::identityCode() const {
    return identity_.identityCode();
}

QString IdentityBadgeCard::rankTitle() const {
    return identity_.userTitle();
}

// With text lines of 16 and 12 px the height is 10 + 16 + 4 + 12 + 8 = 50. paintEvent insets its
// text by the same 10 and 8 and sizeHint repeats the sum, so the three must change together. The
// width stays at 0 in a widget narrower than 16 px.
QRectF IdentityBadgeCard::cardRect() const {
    const QFontMetricsF name(nameFont());
    const QFontMetricsF info(codeFont());
    const double height = 10 + name.height() + 4 + info.height() + 8;
    return QRectF(kSideSpace, kBodyHeight, std::max(0.0, width() - 2 * kSideSpace), height);
}

QSize IdentityBadgeCard::sizeHint() const {
    const QFontMetricsF name(nameFont());
    const QFontMetricsF info(codeFont());
    const double height = kBodyHeight + 10 + name.height() + 4 + info.height() + 8;
    return {200, static_cast<int>(std::ceil(height))};
}

void IdentityBadgeCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startEntrance();
}

void IdentityBadgeCard::startEntrance() {
    identity_.loadData();
    update();
    if (cat_.hasPlayedEntrance) {
        slide_.stop();
        pose_.offsetX = shownOffset_ = cat_.currentOffset;
        return;
    }
    // Set before the coroutine starts, so that a second showing during its waits does not start a
    // second walk.
    cat_.hasPlayedEntrance = true;
    pose_.offsetX = shownOffset_ = cat_.initialOffset();
    entrance(QPointer<IdentityBadgeCard>(this), &cat_, &clock_);
}

// Static, with a guarded pointer tested after each wait, because the card can be destroyed during
// a sleep. The plain pointers cat and clock must outlive the whole run: 5 s of delay, 5 s of walk
// and 0.3 s of wiggle.
QCoro::Task<void> IdentityBadgeCard::entrance(QPointer<IdentityBadgeCard> self, CatAnimationState* cat,
                                              async::Clock* clock) {
    co_await clock->sleepFor(kWalkDelay);
    // The walk goes on whether or not the card is still there; only a live card is moved.
    const double target = cat->walkTarget();
    if (self) {
        self->pose_.isWalking = true;
        self->setPawsBobbing(true);
        self->pose_.offsetX = target;
        self->animateOffset(target, kWalkDuration);
    }
    co_await clock->sleepFor(kWalkDuration);
    // Recorded before the card is tested, so that a card built later still finds where the cat
    // rests.
    cat->currentOffset = target;
    if (!self)
        co_return;
    self->pose_.isWalking = false;
    self->setPawsBobbing(false);
    // The slide may not have delivered its last frame when the clock's wait ends, so the end
    // position is set by hand.
    self->slide_.stop();
    self->shownOffset_ = target;
    co_await wiggle(self, clock);
}

// Holds 3, -3 and 2 degrees for 100 ms each, then sets the body upright; the closing 0 needs no
// wait after it.
QCoro::Task<void> IdentityBadgeCard::wiggle(QPointer<IdentityBadgeCard> self, async::Clock* clock) {
    const double angles[] = {3, -3, 2, 0};
    for (double angle : angles) {
        if (!self)
            co_return;
        self->pose_.rotation = angle;
        self->update();
        if (angle != 0)
            co_await clock->sleepFor(100ms);
    }
}

void IdentityBadgeCard::animateOffset(double to, std::chrono::milliseconds duration) {
    slide_.stop();
    slide_.setStartValue(shownOffset_);
    slide_.setEndValue(to);
    slide_.setDuration(static_cast<int>(duration.count()));
    slide_.start();
}

void IdentityBadgeCard::setPawsBobbing(bool bobbing) {
    if (bobbing) {
        paws_.start();
        return;
    }
    paws_.stop();
    // A stopped animation leaves its last value behind, up to 2 px, so the paws are put back at
    // rest here.
    pose_.pawOffsetY = 0;
    update();
}

void IdentityBadgeCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    hover_.stop();
    // Starting from the current amount avoids a jump when the pointer returns during a fade: from
    // 0.4 the fill eases to 1 over the full 150 ms.
    hover_.setStartValue(hoverAmount_);
    hover_.setEndValue(1.0);
    hover_.start();
}

void IdentityBadgeCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    pressed_ = false;
    hover_.stop();
    hover_.setStartValue(hoverAmount_);
    hover_.setEndValue(0.0);
    hover_.start();
}

void IdentityBadgeCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        pressed_ = true;
}

void IdentityBadgeCard::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press and a left release inside the widget. Any release ends the press,
    // so letting go of the right button while the left is held cancels the click.
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click)
        Q_EMIT clicked();
}

// Works in an image of its own because DestinationIn on the widget would also erase what is
// already painted there. The image has square corners; the caller's clip rounds them.
void IdentityBadgeCard::paintGlow(QPainter& painter, const QRectF& card) const {
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels to stay sharp: a card of 184 by 50 at ratio 2 gives 368 by 100. Once
    // the ratio is set, drawing uses logical units again.
    QImage glow((card.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    glow.setDevicePixelRatio(ratio);
    glow.fill(Qt::transparent);
    {
        QPainter g(&glow);
        // Seen from its bottom right corner the card spans the angles 90 to 180, the last quarter
        // of this sweep, so only positions 0.75 to 1 show. The first and last hues are equal,
        // which closes the circle without a seam.
        QConicalGradient sweep(QPointF(card.width(), card.height()), 180);
        const double hues[][3] = {{0.8, 0.6, 0.95},  {0.55, 0.6, 0.95}, {0.45, 0.6, 0.95},
                                  {0.33, 0.5, 0.95}, {0.14, 0.5, 0.95}, {0.8, 0.6, 0.95}};
        for (int i = 0; i < 6; ++i)
            sweep.setColorAt(i / 5.0,
                             QColor::fromHsvF(static_cast<float>(hues[i][0]), static_cast<float>(hues[i][1]),
                                              static_cast<float>(hues[i][2])));
        g.fillRect(QRectF(QPointF(0, 0), card.size()), sweep);
        // Clear in the top-leading third, full towards the bottom-trailing corner.
        QLinearGradient mask(QPointF(0, 0), QPointF(card.width(), card.height()));
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(0.3, Qt::transparent);
        mask.setColorAt(1, Qt::white);
        // Multiplies the colours' alpha by the mask's: at 0.65 of the gradient the mask is (0.65 -
        // 0.3) / 0.7 = 0.5, and with the opacity of 0.4 below the glow shows at 0.2.
        g.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        g.fillRect(QRectF(QPointF(0, 0), card.size()), mask);
    }
    painter.save();
    painter.setOpacity(0.4);
    painter.drawImage(card.topLeft(), glow);
    painter.restore();
}

// The order makes the layers: the body first, the card's fill over its lowest 2 px, then glow and
// texts, and the paws last so that they lie over the edge.
void IdentityBadgeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF card = cardRect();
    const double centreX = width() / 2.0;

    // The body stands on the card's top edge, 2 px into it, turned about its bottom centre.
    painter.save();
    const QPointF bottomCentre(centreX + shownOffset_, kBodyHeight + 2);
    painter.translate(bottomCentre);
    // Only the body turns; the paws are drawn after the restore and stay level during the wiggle.
    painter.rotate(pose_.rotation);
    drawArtwork(painter, QStringLiteral("catbody"),
                QRectF(-kBodyWidth / 2, -kBodyHeight, kBodyWidth, kBodyHeight));
    painter.restore();

    QPainterPath shape;
    shape.addRoundedRect(card, 8, 8);
    painter.fillPath(shape, secondaryColor(0.08 + 0.07 * hoverAmount_));
    painter.save();
    painter.setClipPath(shape);
    paintGlow(painter, card);
    painter.restore();

    const QFont name = nameFont();
    const QFontMetricsF nameMetrics(name);
    const QRectF text = card.adjusted(12, 10, -12, -8);
    painter.setFont(name);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(text.left(), text.top(), text.width(), nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(shownName(), Qt::ElideRight, text.width()));

    const double infoTop = text.top() + nameMetrics.height() + 4;
    const QFont code = codeFont();
    const QFontMetricsF codeMetrics(code);
    double x = text.left();
    const double infoHeight = codeMetrics.height();
    painter.setFont(code);
    painter.setPen(secondaryColor());
    const QString codeText = codeMetrics.elidedText(identityCode(), Qt::ElideRight, text.width());
    painter.drawText(QRectF(x, infoTop, text.width(), infoHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     codeText);
    x += codeMetrics.horizontalAdvance(codeText) + 4;
    QFont small = textFont(TextStyle::caption2);
    const QFontMetricsF smallMetrics(small);
    painter.setFont(small);
    painter.setPen(secondaryColor(0.55 * 0.6));
    painter.drawText(QRectF(x, infoTop, text.right() - x, infoHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("\u00b7"));
    x += smallMetrics.horizontalAdvance(QStringLiteral("\u00b7")) + 4;
    painter.setPen(secondaryColor());
    // A code that fills the line leaves x past the right edge, so the remaining width is held at
    // 0.
    painter.drawText(QRectF(x, infoTop, std::max(0.0, text.right() - x), infoHeight),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     smallMetrics.elidedText(rankTitle(), Qt::ElideRight, std::max(0.0, text.right() - x)));

    // The paws hang over the card's top edge, 6 px above it at rest.
    drawArtwork(painter, QStringLiteral("catpaw"),
                QRectF(centreX + shownOffset_ - kPawWidth / 2, card.top() + pose_.pawOffsetY - 6, kPawWidth,
                       kPawHeight));
}

} // namespace tarnwick::dashboard::overview

#include "moc_IdentityBadgeCard.cpp"
