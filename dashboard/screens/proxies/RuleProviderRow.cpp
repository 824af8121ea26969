/*
 * Paints one row with icon, texts and update control, and handles its own hover, tip and clicks.
 * setValues stores the record and starts or stops the repaint timer; the enter and leave events
 * flip the hover flag. control() derives the control's state from the updating and hover flags.
 * Painting, tip and click all ask it and controlRect(), so they agree on whether there is a button
 * and where it is.
 */
#include "dashboard/screens/proxies/RuleProviderRow.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/screens/proxies/DelayRules.h"
#include "dashboard/screens/proxies/ProviderFigures.h"
#include "dashboard/shell/ProviderIcons.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace tarnwick::dashboard::proxies {

namespace {

constexpr qreal kRuleProviderRowPadX = 12;
constexpr qreal kRuleProviderRowPadY = 10;
constexpr qreal kIcon = 28;
constexpr qreal kControl = 16;

} // namespace

RuleProviderRow::RuleProviderRow(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    spinnerTimer_.setInterval(100);
    // The timer only asks for a repaint; paintEvent takes the phase from spinnerPhase(), so no
    // animation state is kept here.
    connect(&spinnerTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void RuleProviderRow::setValues(RuleProviderInfo provider, bool isUpdating, const QDateTime& now) {
    provider_ = std::move(provider);
    isUpdating_ = isUpdating;
    // Worded once here against now; the text stays the same until the next setValues.
    updatedText_ = provider_.updatedAt ? ruleProviderUpdatedText(*provider_.updatedAt, now) : QString();
    if (isUpdating_)
        spinnerTimer_.start();
    else
        spinnerTimer_.stop();
    update();
}

RuleProviderRow::Control RuleProviderRow::control() const {
    // An update in progress wins over hovering, so no second one can be asked for from this row
    // meanwhile.
    if (isUpdating_)
        return Control::spinner;
    return isHovered_ ? Control::button : Control::none;
}

QRectF RuleProviderRow::controlRect() const {
    // In a row 320 wide and 56 high, x = 320 - 12 - 16 = 292 and y = (56 - 16) / 2 = 20.
    return QRectF(width() - kRuleProviderRowPadX - kControl, (height() - kControl) / 2, kControl, kControl);
}

QString RuleProviderRow::nameText() const {
    return names::shownName(provider_.name);
}

QStringList RuleProviderRow::detailItems() const {
    // The core's own fields, drawn isolated on one line like the name.
    QStringList items{names::shownName(provider_.behavior), names::shownName(provider_.type)};
    if (provider_.updatedAt)
        items.append(updatedText_);
    return items;
}

QString RuleProviderRow::detailsText() const {
    return detailItems().join(QStringLiteral("  "));
}

QSize RuleProviderRow::sizeHint() const {
    // With line heights of 17 and 14 the text block is 35, more than the 28-point icon, so the row
    // is 35 + 20 = 55 high.
    const qreal text = QFontMetricsF(headlineFont()).height() + 4 + QFontMetricsF(captionFont()).height();
    return QSize(320, static_cast<int>(std::ceil(std::max(kIcon, text) + 2 * kRuleProviderRowPadY)));
}

QSize RuleProviderRow::minimumSizeHint() const {
    return {200, sizeHint().height()};
}

void RuleProviderRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    isHovered_ = true;
    // Hovering changes both the control and the room left for the texts, so the whole row is
    // repainted.
    update();
}

void RuleProviderRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    isHovered_ = false;
    update();
}

bool RuleProviderRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (control() == Control::button && controlRect().contains(help->pos()))
            QToolTip::showText(help->globalPos(), i18n::localized(QStringLiteral("dashboard.common.update")),
                               this);
        else
            QToolTip::hideText();
        // Handled here in either case, so QWidget's own tip handling does not run.
        return true;
    }
    return QWidget::event(event);
}

void RuleProviderRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || control() != Control::button)
        return;
    // Two more points on each side make the click area 20 by 20 around the 16-point button; the
    // tip keeps to the exact rectangle.
    if (controlRect().adjusted(-2, -2, 2, 2).contains(event->position()) && onUpdate_)
        onUpdate_();
}

void RuleProviderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintCardSurface(painter, rect(), rect());

    const RuleBehavior behavior = ruleBehaviorOrUnknown(provider_.behavior);
    const QRectF icon(kRuleProviderRowPadX, (height() - kIcon) / 2, kIcon, kIcon);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color(tint(behavior)));
    painter.drawRoundedRect(icon, 6, 6);
    const QImage glyph = cachedSymbol(symbol(behavior), Qt::white, icon.size(), 14, devicePixelRatioF());
    if (!glyph.isNull())
        painter.drawImage(icon, glyph);

    const QRectF controlArea = controlRect();
    switch (control()) {
    case Control::spinner:
        paintSpinner(painter, controlArea.center(), kControl * 0.8, spinnerPhase());
        break;
    case Control::button: {
        const QImage arrow =
            cachedSymbol(QStringLiteral("arrow.clockwise"), palette().color(QPalette::WindowText),
                         controlArea.size(), 11, devicePixelRatioF());
        if (!arrow.isNull())
            painter.drawImage(controlArea, arrow);
        break;
    }
    case Control::none:
        break;
    }

    const qreal left = icon.right() + 12;
    // In a 320-point row the texts start at 52. With no control they end at 308 and have 256
    // points; with one they end at 292 - 12 = 280 and have 228, so a long name may be cut shorter
    // on hover.
    const qreal right = control() == Control::none ? width() - kRuleProviderRowPadX : controlArea.left() - 12;
    const qreal available = std::max<qreal>(0, right - left);
    const QFontMetricsF headMetrics(headlineFont());
    const QFontMetricsF captionMetrics(captionFont());
    const qreal block = headMetrics.height() + 4 + captionMetrics.height();
    const qreal top = (height() - block) / 2;

    const QString count = ruleCountText(provider_.ruleCount);
    const qreal countWidth = captionMetrics.horizontalAdvance(count);
    // The count keeps its full width and the name gives way: of 228 points a 60-point count leaves
    // 160. The lower bound of 0 covers rows too narrow for the count.
    const QString name =
        headMetrics.elidedText(nameText(), Qt::ElideRight, std::max<qreal>(0, available - countWidth - 8));
    const qreal nameWidth = headMetrics.horizontalAdvance(name);
    painter.setFont(headlineFont());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(left, top, nameWidth + 1, headMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     name);
    painter.setFont(captionFont());
    painter.setPen(secondaryColor());
    painter.drawText(QRectF(left + nameWidth + 8, top, countWidth + 1, headMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, count);

    const QStringList items = detailItems();
    qreal x = left;
    const qreal lineTop = top + headMetrics.height() + 4;
    for (const QString& item : items) {
        // With left at 52 and 228 points, a first item 100 wide moves x to 160 and leaves 120 for
        // the next. Once no room is left the remaining items are skipped.
        const qreal room = left + available - x;
        if (room <= 0)
            break;
        const QString shown = captionMetrics.elidedText(item, Qt::ElideRight, room);
        const qreal w = captionMetrics.horizontalAdvance(shown);
        painter.drawText(QRectF(x, lineTop, w + 1, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shown);
        x += w + 8;
    }
}

} // namespace tarnwick::dashboard::proxies

#include "moc_RuleProviderRow.cpp"
