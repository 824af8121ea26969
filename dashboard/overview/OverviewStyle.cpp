/*
 * Supplies the colours, fonts, small widgets and card frame that the overview's cards are built
 * from. Colours and text fonts derive from the application's palette and font, and symbols are
 * rendered to images at paint time for the widget's pixel ratio. The refresh arrow is driven by
 * one animation whose values set the angle and ask for a repaint. A refresh from a card starts the
 * arrow, the load and a minimum pause together, and a detached coroutine stops the arrow once both
 * have ended.
 */
#include "dashboard/overview/OverviewStyle.h"

#include "common/async/Clock.h"
#include "common/async/DetachedTask.h"
#include "common/i18n/Localization.h"
#include "common/symbols/SymbolIcons.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QVBoxLayout>

namespace tarnwick::dashboard::overview {

QColor secondaryColor(qreal alpha) {
    // The Active group is named outright, so the colour does not change when the window loses
    // focus. `alpha` runs from 0 to 1.
    QColor c = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(alpha);
    return c;
}

QColor overviewCardBackground() {
    static const QColor background = secondaryColor(0.08);
    return background;
}

QFont overviewNumberFont() {
    static const QFont font = [] {
        QFont f(QStringLiteral("DejaVu Sans Condensed"));
        // Sizes here and in textFont() are in pixels, so the layouts do not shift with the point
        // size set for the desktop.
        f.setPixelSize(24);
        f.setWeight(QFont::Bold);
        f.setStretch(QFont::SemiCondensed);
        return f;
    }();
    return font;
}

QColor indigoColor() {
    return QColor(0x58, 0x56, 0xd6);
}

QColor cyanColor() {
    return QColor(0x32, 0xad, 0xe6);
}

QFont textFont(TextStyle style, QFont::Weight weight) {
    QFont font = QGuiApplication::font();
    // The family stays that of the application's font. There is no default case, so the compiler
    // can warn when a new style has no size.
    switch (style) {
    case TextStyle::body:
        font.setPixelSize(13);
        break;
    case TextStyle::callout:
        font.setPixelSize(12);
        break;
    case TextStyle::caption:
        font.setPixelSize(11);
        break;
    case TextStyle::caption2:
        font.setPixelSize(10);
        break;
    }
    font.setWeight(weight);
    return font;
}

SymbolView::SymbolView(QString symbol, QColor color, QSize frame, qreal glyph, QWidget* parent)
    : QWidget(parent)
    , symbol_(std::move(symbol))
    , color_(std::move(color))
    , glyph_(glyph) {
    // The frame is fixed while the glyph has its own size, so symbols of different shapes take the
    // same room in a row.
    setFixedSize(frame);
}

void SymbolView::setSymbol(const QString& symbol, const QColor& color) {
    symbol_ = symbol;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The pixel ratio is read at each paint, so the symbol follows the window to a screen of
    // another scale. A null image leaves the frame empty.
    const QImage image = symbols::symbolImage(symbol_, color_, size(), glyph_, devicePixelRatioF());
    if (!image.isNull())
        painter.drawImage(QPointF(0, 0), image);
}

QWidget* labelLine(const QString& symbol, const QColor& color, const QString& labelKey, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(new SymbolView(symbol, color, QSize(14, 14), 11, line), 0, Qt::AlignVCenter);
    auto* label = new QLabel(i18n::localized(labelKey), line);
    // Plain text keeps QLabel from reading markup into a translation.
    label->setTextFormat(Qt::PlainText);
    label->setFont(textFont(TextStyle::caption));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColor());
    label->setPalette(palette);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return line;
}

QWidget* dividerLine(Qt::Orientation orientation, int length, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    // A plain-shadow line is drawn in the WindowText colour, so this role sets the divider's tint.
    palette.setColor(QPalette::WindowText, secondaryColor(0.18));
    line->setPalette(palette);
    if (length > 0) {
        if (orientation == Qt::Horizontal)
            line->setFixedWidth(length);
        else
            line->setFixedHeight(length);
    }
    return line;
}

RefreshButton::RefreshButton(std::chrono::milliseconds period, const QString& toolTipKey, QWidget* parent)
    : QAbstractButton(parent)
    , period_(period) {
    setToolTip(i18n::localized(toolTipKey));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The only place that writes the angle: both the endless turn and the ease back to rest reach
    // the painting through it.
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toDouble();
        update();
    });
}

void RefreshButton::setSpinning(bool spinning) {
    // A repeated call must not restart the animation, or the arrow would jump back to its start.
    if (spinning == spinning_)
        return;
    spinning_ = spinning;
    setEnabled(!spinning);
    animation_.stop();
    if (spinning) {
        animation_.setStartValue(0.0);
        animation_.setEndValue(360.0);
        animation_.setEasingCurve(QEasingCurve::Linear);
        animation_.setDuration(static_cast<int>(period_.count()));
        // Loops until stop(); 360 and 0 degrees look the same, so the seam does not show.
        animation_.setLoopCount(-1);
        animation_.start();
        return;
    }
    // Back to rest with a short ease, the short way round.
    animation_.setStartValue(angle_ > 180 ? angle_ - 360 : angle_);
    // Stopped at 270, the arrow starts from -90 and goes a quarter turn forward; stopped at 90, it
    // goes a quarter turn back. The button is already enabled during this ease.
    animation_.setEndValue(0.0);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    animation_.setDuration(250);
    animation_.setLoopCount(1);
    animation_.start();
}

void RefreshButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF box(14, 14);
    const QImage image = symbols::symbolImage(QStringLiteral("arrow.clockwise"), secondaryColor(), box, 11,
                                              devicePixelRatioF());
    // The origin moves to the button's middle before the rotation, and the image is drawn from
    // minus half its size, so the arrow turns about its own centre.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle_);
    painter.drawImage(QPointF(-box.width() / 2, -box.height() / 2), image);
}

namespace {

QCoro::Task<void> settleArrowAfter(QPointer<QWidget> card, QPointer<RefreshButton> arrow,
                                   QCoro::Task<void> loading, QCoro::Task<void> pausing,
                                   std::function<bool()> isLoading) {
    // Both tasks are already running, so awaiting them in turn takes as long as the longer one:
    // with a pause of 500 ms, a load of 200 ms ends at 500 and one of 900 ms at 900.
    co_await std::move(loading);
    co_await std::move(pausing);
    if (!card || !arrow)
        co_return;
    arrow->setSpinning(false);
    // Must follow setSpinning(false), which enables the button. `isLoading` reads the card's
    // state, so it is called only after the pointers are checked.
    arrow->setEnabled(!isLoading());
}

} // namespace

void refreshFromArrow(QWidget* card, RefreshButton* arrow, async::Clock& clock,
                      std::chrono::milliseconds least, std::function<QCoro::Task<void>()> load,
                      std::function<bool()> isLoading) {
    if (arrow->isSpinning() || isLoading())
        return;
    // Before load(), whose first part runs inside the call: the arrow is then already disabled and
    // isSpinning() turns a second press away.
    arrow->setSpinning(true);
    auto loading = load();
    auto pausing = clock.sleepFor(least);
    async::runDetached(settleArrowAfter(QPointer<QWidget>(card), QPointer<RefreshButton>(arrow),
                                        std::move(loading), std::move(pausing), std::move(isLoading)),
                       QStringLiteral("Dashboard"), QStringLiteral("Refresh"));
}

OverviewCard::OverviewCard(const QString& symbol, const QColor& accent, const QString& titleKey,
                           QWidget* parent, int bottomInset)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 12, 12, bottomInset);
    outer->setSpacing(8);
    header_ = new QHBoxLayout();
    header_->setSpacing(6);
    header_->addWidget(new SymbolView(symbol, accent, QSize(18, 18), 16, this), 0, Qt::AlignVCenter);
    auto* title = new QLabel(i18n::localized(titleKey), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(textFont(TextStyle::body));
    header_->addWidget(title, 0, Qt::AlignVCenter);
    outer->addLayout(header_);
    outer->addWidget(dividerLine(Qt::Horizontal, 0, this));
    body_ = new QVBoxLayout();
    body_->setSpacing(8);
    // The stretch gives the body the height left over by the header and divider.
    outer->addLayout(body_, 1);
}

void OverviewCard::paintEvent(QPaintEvent*) {
    // A bare QWidget subclass paints no surface of its own, so the rounded one is filled here,
    // beneath the child widgets.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, overviewCardBackground());
}

} // namespace tarnwick::dashboard::overview

#include "moc_OverviewStyle.cpp"
