/*
 * Builds the label, button, progress bar and icon view out of plain Qt widgets. centredLabel has
 * elidedToLines wrap the text with the same font and width the label gets, so a long text is cut
 * before the label is sized. In the progress bar the animation writes offset_ and asks for a
 * repaint, and paintEvent turns that number into the segment's place. The button fixes its colours
 * once, in its constructor, while the icon view asks for the application's icon at each paint.
 */
#include "menubar/dialogs/update/UpdateWidgets.h"

#include "menubar/dialogs/update/UpdateStyle.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QTextLayout>
#include <QTextOption>
#include <QVariantAnimation>
#include <algorithm>

namespace tarnwick::update {

namespace {

// Serves both as the wrapping width and as the label's fixed width; if the two differed, the line
// count would no longer match what is shown.
constexpr int kLabelWidth = 240;

// `text` cut to `maxLines` lines of `width` as `font` wraps it, the last one ending in "…" when
// anything was left out; the text itself when it fits.
QString elidedToLines(const QString& text, const QFont& font, int width, int maxLines) {
    // Each wrapped line as a piece of text, paragraph by paragraph.
    QStringList lines;
    // Runs parallel to lines: the entry at an index starts where that line starts and goes on
    // through all later paragraphs, joined by spaces.
    QStringList rests; // what is left from each line's start on, on one line
    const QStringList paragraphs = text.split('\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's start and length are read, because it
            // decides how much text the line takes.
            line.setLineWidth(width);
            lines.append(paragraphs[p].mid(line.textStart(), line.textLength()).trimmed());
            rests.append(
                (QStringList{paragraphs[p].mid(line.textStart())} + paragraphs.mid(p + 1)).join(' '));
        }
        layout.endLayout();
    }
    // Past this check there are more than maxLines lines, so rests[maxLines - 1] exists. maxLines
    // must be at least 1, which centredLabel checks before calling.
    if (lines.size() <= maxLines)
        return text;
    // With maxLines 2 and a text wrapping to five lines, the first line is kept as it is, and the
    // second is everything from line two on, elided to the width.
    QStringList shown = lines.mid(0, maxLines - 1);
    // The rest on the last line, cut where it no longer fits.
    shown.append(QFontMetrics(font).elidedText(rests[maxLines - 1].simplified(), Qt::ElideRight, width));
    return shown.join('\n');
}

} // namespace

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                     int maxLines) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    // A long message is shortened, never clipped mid-line; the whole of it is the tooltip.
    const QString shown = maxLines > 0 ? elidedToLines(text, font, kLabelWidth, maxLines) : text;
    label->setText(shown);
    if (shown != text)
        label->setToolTip(text);
    // Measured after font, wrapping and text are set, since the height depends on all three. The
    // minimum of one line spacing keeps room for a line even when the text is empty.
    label->setFixedSize(kLabelWidth,
                        std::max(label->heightForWidth(kLabelWidth), label->fontMetrics().lineSpacing()));
    // A label draws its text in the WindowText role, so changing that one role colours the text
    // and leaves the rest of the palette alone.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

PrimaryButton::PrimaryButton(const QString& title, QWidget* parent)
    : QPushButton(title, parent) {
    setFixedSize(140, 36);
    setFont(systemFont(14, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    const ColorScheme scheme = colorSchemeOf(palette());
    const QColor text = primaryTextColor(scheme);
    const QColor background =
        scheme == ColorScheme::dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xFF, 0xFF, 0xFF);
    // The text colour is written as #AARRGGBB because it is partly transparent, and the plain
    // name() would drop the alpha. The pressed background is the normal one with its brightness
    // divided by 1.1, so white becomes a light grey of about 232.
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 0.5px solid "
                                 "rgba(128,128,128,0.3); border-radius: 8px; }"
                                 "QPushButton:pressed { background-color: %3; }")
                      .arg(background.name(), text.name(QColor::HexArgb), background.darker(110).name()));
    // The alpha of 0.08 * 255 is cut to 20 of 255. setGraphicsEffect takes ownership, and a widget
    // holds one effect at a time, so setting another would delete this shadow.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.08 * 255)));
    shadow->setBlurRadius(4);
    shadow->setOffset(0, 1);
    setGraphicsEffect(shadow);
}

IndeterminateProgressBar::IndeterminateProgressBar(QWidget* parent)
    : QWidget(parent) {
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1000);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        offset_ = value.toDouble();
        update();
    });
    // Forever, reversing each time.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        // The direction is turned before start(), because a stopped animation starts at the end
        // its direction implies: backward begins at 1.0, so the segment moves on from where it
        // stopped without a jump.
        animation_->setDirection(animation_->direction() == QAbstractAnimation::Forward
                                     ? QAbstractAnimation::Backward
                                     : QAbstractAnimation::Forward);
        animation_->start();
    });
}

void IndeterminateProgressBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The animation first starts here, not in the constructor, so a bar that is never shown runs
    // no timer. The check lets a later showing join a running animation without touching it.
    if (animation_->state() != QAbstractAnimation::Running)
        animation_->start();
}

void IndeterminateProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const double radius = track.height() / 2;
    // Track and segment are both clipped to the pill shape, so the segment cannot stick out past
    // the rounded ends.
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    painter.setClipPath(clip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(128, 128, 128, int(0.2 * 255)));
    painter.drawRoundedRect(track, radius, radius);
    const double width = track.width();
    // The segment takes 0.3 of the width and so can travel the other 0.7. On a bar 200 wide,
    // offset 0.5 puts it from 70 to 130, and offset 1 from 140 to 200, flush with the right end.
    const QRectF segment(width * offset_ * 0.7, 0, width * 0.3, track.height());
    painter.setBrush(NamedColors::blue());
    painter.drawRoundedRect(segment, radius, radius);
}

AppIconView::AppIconView(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(80, 80);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(0.15 * 255)));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
}

void AppIconView::paintEvent(QPaintEvent*) {
    const QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    // The clip must be set before the pixmap is drawn, since it is what rounds the icon's corners.
    clip.addRoundedRect(QRectF(rect()), 16, 16);
    painter.setClipPath(clip);
    // Asks for the icon in device pixels and draws it into the logical rectangle: at a ratio of 2
    // a 160 by 160 pixmap is requested for the 80 by 80 view, which keeps it sharp.
    painter.drawPixmap(rect(), icon.pixmap(size() * devicePixelRatioF()));
}

} // namespace tarnwick::update

#include "moc_UpdateWidgets.cpp"
