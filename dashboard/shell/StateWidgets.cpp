/*
 * Builds the spinner, warning symbol, notice strip and error page from plain Qt widgets. The
 * spinner's timer advances an angle that paintEvent turns into an arc, and showing or hiding the
 * widget starts or stops that timer. The strip and the error page both take their symbol from
 * warningSymbol, which wraps the pixmap drawn by warningPixmap. Child widgets are given a parent,
 * which owns them, so the returned pointers must not outlive it.
 */
#include "dashboard/shell/StateWidgets.h"

#include "common/i18n/Localization.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/shell/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace tarnwick::dashboard {

BusySpinner::BusySpinner(qreal diameter, qreal penWidth, qreal alpha, QWidget* parent)
    : QWidget(parent)
    , diameter_(diameter)
    , penWidth_(penWidth)
    , alpha_(alpha) {
    // Steps of 30 degrees every 50 ms make a full turn in 12 steps, about 600 ms.
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void BusySpinner::showEvent(QShowEvent*) {
    timer_.start();
}

void BusySpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The Active group is named outright so the arc keeps its colour when the window loses focus.
    QColor colour = palette().color(QPalette::Active, QPalette::WindowText);
    colour.setAlphaF(alpha_);
    painter.setPen(QPen(colour, penWidth_, Qt::SolidLine, Qt::RoundCap));
    // The pen straddles this box's edge: pageSpinner's 24-pixel arc with a 3-pixel pen spans 27
    // pixels and fits its 32-pixel square.
    const QRectF box(width() / 2.0 - diameter_ / 2, height() / 2.0 - diameter_ / 2, diameter_, diameter_);
    // drawArc counts in sixteenths of a degree, counter-clockwise, so the negated start turns the
    // arc clockwise. At angle 30 it starts at -480 and spans 4320, three quarters of a circle.
    painter.drawArc(box, -angle_ * 16, 270 * 16);
}

BusySpinner* pageSpinner(QWidget* parent) {
    auto* spinner = new BusySpinner(24, 3, 0.6, parent);
    spinner->setFixedSize(32, 32);
    return spinner;
}

QPixmap warningPixmap(int size) {
    const qreal glyph = size * 48.0 / 56.0;
    QImage image = symbols::symbolImage(QStringLiteral("exclamationmark.triangle.fill"),
                                        color(NamedColor::orange), QSizeF(size, size), glyph, 0);
    if (image.isNull())
        return {};
    // The set's triangle has its mark cut out (a 16-unit stem and a dot on its 256-unit grid):
    // white shows through it from behind.
    const qreal unit = glyph / 256.0;
    // At size 56 the glyph is 48, the origin 4 and the unit 0.1875, so the white rectangle starts
    // at (25, 20.5) and measures 6 by 21.
    const QPointF origin((size - glyph) / 2, (size - glyph) / 2);
    QPainter painter(&image);
    // DestinationOver paints behind what is there, so white appears only through the cut-out. The
    // rectangle is wider than the stem, and the orange hides the excess.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.fillRect(QRectF(origin + QPointF(112 * unit, 88 * unit), QSizeF(32 * unit, 112 * unit)),
                     Qt::white);
    painter.end();
    return QPixmap::fromImage(image);
}

QLabel* warningSymbol(QWidget* parent, int size) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("warningSymbol"));
    label->setPixmap(warningPixmap(size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* makeNoticeStrip(QWidget* strip, const QString& textName) {
    strip->setAttribute(Qt::WA_StyledBackground, true);
    // The name selector keeps the border off the child labels. The name is read here, once, so
    // renaming the strip later would lose the style.
    strip->setStyleSheet(QStringLiteral("#%1 { background: palette(window); border: 1px solid "
                                        "rgba(255, 149, 0, 0.75); border-radius: 8px; }")
                             .arg(strip->objectName()));
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(12, 8, 14, 8);
    layout->setSpacing(10);
    layout->addWidget(warningSymbol(strip, kNoticeSymbolSize), 0, Qt::AlignVCenter);
    auto* text = new QLabel(strip);
    text->setObjectName(textName);
    // The text is shown literally, even if it contains markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return text;
}

QLabel* centredLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Scales the point size, so the label's font must be sized in points: 10 becomes 11.5. Each call
// enlarges the font again.
void makeHeadline(QLabel* label) {
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    label->setFont(font);
}

// The stretches above and below share the spare height and keep the column centred. The message
// starts empty until setMessage is called.
ErrorStateView::ErrorStateView(const QString& title, std::function<void()> retry, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("errorState"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(warningSymbol(this));
    auto* heading = centredLabel(title, this);
    makeHeadline(heading);
    column->addWidget(heading);
    message_ = centredLabel(QString(), this);
    QPalette palette = message_->palette();
    QColor secondary = palette.color(QPalette::WindowText);
    // Sets the caption's alpha on a copy of the palette, which takes effect only once it is set
    // back on the label.
    secondary.setAlphaF(0.6f);
    palette.setColor(QPalette::WindowText, secondary);
    message_->setPalette(palette);
    QFont font = message_->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    message_->setFont(font);
    column->addWidget(message_);
    retryButton_ = new QPushButton(i18n::localized(QStringLiteral("common.retry")), this);
    retryButton_->setObjectName(QStringLiteral("retryButton"));
    // The button's connection owns the callback; an empty one makes a click do nothing.
    connect(retryButton_, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry)
            retry();
    });
    column->addWidget(retryButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void ErrorStateView::setMessage(const QString& text) {
    message_->setText(text);
}

QString ErrorStateView::message() const {
    return message_->text();
}

} // namespace tarnwick::dashboard
