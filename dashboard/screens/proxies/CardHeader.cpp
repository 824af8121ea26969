/*
 * Lays out and paints one card header row from a HeaderContent value. setContent stores the value,
 * then brings the child icon, the spinner timer and the fixed height in line with it before asking
 * for a repaint. Two icon kinds are child widgets placed over the icon square and the other two
 * are painted, while the texts and the trailing control are drawn in paintEvent. Painting and
 * clicks both take the control's place from buttonRect, so what is drawn and what reacts stay
 * together.
 */
#include "dashboard/screens/proxies/CardHeader.h"

#include "common/symbols/SymbolIcons.h"
#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/screens/proxies/ProxyGroupIconView.h"
#include "dashboard/screens/proxies/ShapedText.h"
#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/ProviderIcons.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>

namespace tarnwick::dashboard::proxies {

namespace {

constexpr qreal kPadX = 12;
constexpr qreal kPadY = 10;
constexpr qreal kSpacing = 12;
constexpr qreal kButton = 16;

qreal firstLineHeight() {
    return QFontMetricsF(bodyFont(QFont::Medium)).height();
}

qreal secondLineHeight() {
    return QFontMetricsF(captionFont()).height();
}

} // namespace

CardHeader::CardHeader(ImageLoader& images, async::Clock& clock, QSizeF faceSize, QWidget* parent)
    : QWidget(parent)
    , images_(images)
    , clock_(clock)
    , faceSize_(faceSize) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // The spinner turns one step every 125 ms, so a tick of 100 ms repaints it within each step.
    spinnerTimer_.setInterval(100);
    connect(&spinnerTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // The starting content has no second line, so this is the height of a one-line header until
    // setContent changes it.
    setFixedHeight(sizeHint().height());
}

void CardHeader::setContent(HeaderContent content) {
    // Equal content is skipped only when its icon is in place: the badge and symbol kinds are
    // painted and need no child, the other kinds need a live child widget.
    if (content == content_ &&
        (groupIcon_ || providerIcon_ || content.icon.kind == HeaderIcon::Kind::builtinBadge ||
         content.icon.kind == HeaderIcon::Kind::symbol))
        return;
    content_ = std::move(content);
    syncIconWidget();
    syncSpinnerTimer();
    // A second line that comes or goes changes the height; the resize then centres the child icon
    // again through resizeEvent.
    setFixedHeight(sizeHint().height());
    update();
}

QSize CardHeader::sizeHint() const {
    const bool twoLines = !std::holds_alternative<std::monostate>(content_.secondLine);
    // The taller of icon and text decides. With lines of 18 and 14 points the text is 18 + 2 + 14
    // = 34, more than the icon's 28, so the header is 34 + 20 = 54 high; with the first line alone
    // it is 28 + 20 = 48.
    const qreal text = firstLineHeight() + (twoLines ? 2 + secondLineHeight() : 0);
    return QSize(320, static_cast<int>(std::ceil(std::max(kIconSize, text) + 2 * kPadY)));
}

QSize CardHeader::minimumSizeHint() const {
    return {200, sizeHint().height()};
}

QRectF CardHeader::iconRect() const {
    return QRectF(kPadX, (height() - kIconSize) / 2, kIconSize, kIconSize);
}

// The test face keeps the full faceSize_ even when the badge painted in it is narrower, so the
// clickable area does not change with the delay text.
QRectF CardHeader::buttonRect() const {
    const qreal right = width() - kPadX;
    if (std::holds_alternative<TestFace>(content_.trailing))
        return QRectF(right - faceSize_.width(), (height() - faceSize_.height()) / 2, faceSize_.width(),
                      faceSize_.height());
    return QRectF(right - kButton, (height() - kButton) / 2, kButton, kButton);
}

bool CardHeader::isButtonEnabled() const {
    return !isBusy();
}

bool CardHeader::isBusy() const {
    if (const auto* face = std::get_if<TestFace>(&content_.trailing))
        return face->isTesting;
    // The variant has just two alternatives, so with TestFace ruled out this get finds its type.
    return std::get<UpdateControl>(content_.trailing).isUpdating;
}

// Keeps at most one child icon alive, matching the icon kind, and places it. Both pointers are
// QPointers and turn null when their widget is deleted, which the checks before setGeometry rely
// on. It also runs on each resize, so it must be harmless to repeat with unchanged content.
void CardHeader::syncIconWidget() {
    const HeaderIcon& icon = content_.icon;
    if (icon.kind == HeaderIcon::Kind::groupImage) {
        if (!groupIcon_) {
            groupIcon_ = new ProxyGroupIconView(images_, clock_, static_cast<int>(kIconSize), this);
            groupIcon_->show();
        }
        groupIcon_->setIconURL(icon.url);
    } else if (groupIcon_) {
        delete groupIcon_;
    }
    if (icon.kind == HeaderIcon::Kind::provider) {
        auto* current = qobject_cast<ProviderIconView*>(providerIcon_);
        // A provider icon is replaced, not altered, when its symbol or tint differs; with both the
        // same the existing widget stays.
        if (!current || current->icon() != icon.symbol || current->color() != icon.tint) {
            delete providerIcon_;
            providerIcon_ = new ProviderIconView(icon.symbol, icon.tint, this);
            providerIcon_->show();
        }
    } else if (providerIcon_) {
        delete providerIcon_;
    }
    const QRect rect = iconRect().toRect();
    if (groupIcon_)
        groupIcon_->setGeometry(rect);
    if (providerIcon_)
        providerIcon_->setGeometry(rect);
}

void CardHeader::syncSpinnerTimer() {
    // Starting a running timer would begin its interval again, so frequent content updates could
    // keep it from ever firing.
    if (isBusy() && !spinnerTimer_.isActive())
        spinnerTimer_.start();
    else if (!isBusy())
        spinnerTimer_.stop();
}

void CardHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncIconWidget();
}

void CardHeader::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The 2 extra points on each side make the 16-point update button a target of 20 by 20.
    if (buttonRect().adjusted(-2, -2, 2, 2).contains(event->position())) {
        // The button takes its own presses; a disabled one swallows them.
        if (isButtonEnabled() && onAction_)
            onAction_();
        return;
    }
    if (onTap_)
        onTap_();
}

void CardHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = palette().color(QPalette::WindowText);
    const QRectF icon = iconRect();
    const qreal ratio = devicePixelRatioF();
    switch (content_.icon.kind) {
    case HeaderIcon::Kind::builtinBadge:
        painter.drawImage(icon, cachedGroupBadge(kIconSize, ratio));
        break;
    case HeaderIcon::Kind::symbol: {
        const QImage image = cachedSymbol(content_.icon.symbol, color(content_.icon.tint),
                                          QSizeF(kIconSize, kIconSize), 20, ratio);
        if (!image.isNull())
            painter.drawImage(icon, image);
        break;
    }
    // These two kinds are drawn by the child widgets that syncIconWidget placed.
    case HeaderIcon::Kind::groupImage:
    case HeaderIcon::Kind::provider:
        break;
    }

    // The trailing control first, so the texts know how much room is left.
    const QRectF button = buttonRect();
    qreal trailingLeft = button.left();
    const qreal phase = spinnerPhase();
    if (const auto* face = std::get_if<TestFace>(&content_.trailing)) {
        // The spinner is as wide as the face is high and sits against the right edge, where the
        // badges end too.
        if (face->isTesting)
            paintSpinner(painter, QPointF(button.right() - button.height() / 2, button.center().y()),
                         button.height(), phase);
        else if (face->delay)
            paintDelayBadge(painter, button, *face->delay);
        else
            paintTestFace(painter, button);
    } else {
        const UpdateControl& update = std::get<UpdateControl>(content_.trailing);
        if (update.isUpdating) {
            paintSpinner(painter, button.center(), button.height() * 0.8, phase);
        } else {
            const QImage arrow =
                cachedSymbol(QStringLiteral("arrow.clockwise"), text, button.size(), 11, ratio);
            if (!arrow.isNull())
                painter.drawImage(button, arrow);
        }
        // The text ends 6 points left of the button, also while updating, and moves the limit for
        // the title and second line to its own left edge.
        if (update.updatedText) {
            const ShapedText updated = shapedText(*update.updatedText, caption2Font());
            const QRectF textRect(button.left() - 6 - updated.width, 0, updated.width, height());
            painter.setPen(secondaryColor());
            drawShaped(painter, updated, textRect, Qt::AlignLeft);
            trailingLeft = textRect.left();
        }
    }

    const qreal left = icon.right() + kSpacing;
    // In a header 320 wide with a bare update button, the button starts at 320 - 12 - 16 = 292 and
    // the texts at 12 + 28 + 12 = 52, which leaves 292 - 12 - 52 = 228. A very narrow header gives
    // 0, not a negative width.
    const qreal available = std::max<qreal>(0, trailingLeft - kSpacing - left);
    const bool twoLines = !std::holds_alternative<std::monostate>(content_.secondLine);
    const qreal block = firstLineHeight() + (twoLines ? 2 + secondLineHeight() : 0);
    const qreal top = (height() - block) / 2;

    // First line: title, type, count.
    const ShapedText count = shapedText(QString::number(content_.count), caption2Font());
    // The 10 points are the padding paintCountCapsule adds; the two must agree or the capsule
    // leaves its reserved room.
    const qreal countWidth = count.width + 10;
    const ShapedText type = shapedText(content_.typeText, captionFont(), available / 3 + 1);
    const qreal typeWidth = std::min(type.width, available / 3);
    // Type and count are served first and the title gets the rest, less two gaps of 8. Of 228
    // points, a type of 40 and a capsule of 20 leave the title 228 - 40 - 20 - 16 = 152.
    const qreal titleRoom = std::max<qreal>(0, available - typeWidth - countWidth - 16);
    const ShapedText title = shapedText(content_.title, bodyFont(QFont::Medium), titleRoom);
    const QRectF firstLine(left, top, available, firstLineHeight());
    painter.setPen(text);
    drawShaped(painter, title, firstLine, Qt::AlignLeft);
    // Moves on by the title's own width, not its room, so type and count follow a short title
    // closely.
    qreal x = left + title.width + 8;
    painter.setPen(secondaryColor());
    drawShaped(painter, type, QRectF(x, firstLine.top(), typeWidth + 1, firstLine.height()), Qt::AlignLeft);
    x += typeWidth + 8;
    paintCountCapsule(painter, QPointF(x, firstLine.center().y()), content_.count);

    if (!twoLines)
        return;
    const QRectF secondLine(left, firstLine.bottom() + 2, available, secondLineHeight());
    if (const auto* current = std::get_if<CurrentNodeLine>(&content_.secondLine)) {
        // The height was already counted from the kind of second line, so an absent node leaves
        // the line blank without moving the first one.
        if (!current->node)
            return;
        qreal cx = left;
        const qreal glyph = secondLine.height();
        const QImage circle = cachedSymbol(QStringLiteral("arrow.right.circle"), secondaryColor(),
                                           QSizeF(glyph, glyph), glyph * 0.8, ratio);
        if (!circle.isNull())
            painter.drawImage(QRectF(cx, secondLine.top(), glyph, glyph), circle);
        cx += glyph + 4;
        // Two glyphs and three gaps of 4 come off before the nodes share the room. With 228 points
        // and glyphs of 14, each may take (228 - 28 - 12) / 2 = 94; a single node may take 228 -
        // 14 - 4 = 210.
        const qreal nodeRoom = current->finalNode ? (available - 2 * glyph - 12) / 2 : available - glyph - 4;
        const ShapedText node = shapedText(*current->node, captionFont(), std::max<qreal>(0, nodeRoom));
        painter.setPen(secondaryColor());
        drawShaped(painter, node, QRectF(cx, secondLine.top(), node.width + 1, secondLine.height()),
                   Qt::AlignLeft);
        if (!current->finalNode)
            return;
        cx += node.width + 4;
        QColor arrowColor = secondaryColor();
        arrowColor.setAlphaF(arrowColor.alphaF() * 0.6);
        const QImage arrow =
            cachedSymbol(QStringLiteral("arrow.right"), arrowColor, QSizeF(glyph, glyph), glyph * 0.7, ratio);
        if (!arrow.isNull())
            painter.drawImage(QRectF(cx, secondLine.top(), glyph, glyph), arrow);
        cx += glyph + 4;
        QColor finalColor = secondaryColor();
        finalColor.setAlphaF(finalColor.alphaF() * 0.8);
        painter.setPen(finalColor);
        // The last node gets all that is left, including what the first did not use: if that took
        // 40 of its 94 points, 228 - 80 = 148 remain.
        const qreal finalRoom = std::max<qreal>(0, left + available - cx);
        drawShaped(painter, shapedText(*current->finalNode, captionFont(), finalRoom),
                   QRectF(cx, secondLine.top(), finalRoom, secondLine.height()), Qt::AlignLeft);
        return;
    }
    // The blank kind returned at the twoLines check and the node kind just above, so only
    // UsageLine can be held here.
    const UsageLine& usage = std::get<UsageLine>(content_.secondLine);
    painter.setPen(secondaryColor());
    // The expiry may take half the line at most, so a long one still leaves room for the usage,
    // which gets the rest after the dot.
    const ShapedText expiry = shapedText(usage.expiry, captionFont(), available / 2);
    qreal ux = left;
    drawShaped(painter, expiry, QRectF(ux, secondLine.top(), expiry.width + 1, secondLine.height()),
               Qt::AlignLeft);
    ux += expiry.width + 6;
    QColor dot = secondaryColor();
    dot.setAlphaF(dot.alphaF() * 0.5);
    painter.setPen(dot);
    const ShapedText middleDot = shapedText(QString(QChar(0x00B7)), captionFont());
    drawShaped(painter, middleDot, QRectF(ux, secondLine.top(), middleDot.width + 1, secondLine.height()),
               Qt::AlignLeft);
    ux += middleDot.width + 6;
    painter.setPen(secondaryColor());
    const qreal usageRoom = std::max<qreal>(0, left + available - ux);
    drawShaped(painter, shapedText(usage.usage, captionFont(), usageRoom),
               QRectF(ux, secondLine.top(), usageRoom, secondLine.height()), Qt::AlignLeft);
}

} // namespace tarnwick::dashboard::proxies

#include "moc_CardHeader.cpp"
