/*
 * Builds and paints the pieces that settings pages are made of. SettingsPage owns a scrolling
 * column, addSection appends a section to it, and addRow fills that section's box with rows such
 * as those settingsRow lays out. The free functions return widgets that have no parent unless one
 * is passed; adding them to a layout installed on a widget hands over ownership. Colours are
 * looked up at the moment of the call, so a label keeps the colour it was given until setTextColor
 * runs again. ClickableRow works on the application-wide stack of override cursors, so its pushes
 * and pops must stay in balance.
 */
#include "menubar/settings/SettingsWidgets.h"

#include "menubar/shell/SymbolIcons.h"

#include "common/palette/SystemColor.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

namespace tarnwick::settings {

namespace colors {
QColor blue() {
    return palette::systemColor(palette::SystemColor::blue);
}
QColor green() {
    return palette::systemColor(palette::SystemColor::green);
}
QColor orange() {
    return palette::systemColor(palette::SystemColor::orange);
}
QColor red() {
    return palette::systemColor(palette::SystemColor::red);
}
QColor purple() {
    return palette::systemColor(palette::SystemColor::purple);
}
QColor indigo() {
    return palette::systemColor(palette::SystemColor::indigo);
}
QColor cyan() {
    return palette::systemColor(palette::SystemColor::cyan);
}
QColor teal() {
    return palette::systemColor(palette::SystemColor::teal);
}
QColor mint() {
    return palette::systemColor(palette::SystemColor::mint);
}
QColor gray() {
    return palette::systemColor(palette::SystemColor::gray);
}
// Derived from the application's palette on every call: the normal text colour at 55 % opacity, so
// it suits light and dark palettes alike.
QColor secondary() {
    QColor text = QApplication::palette().color(QPalette::WindowText);
    text.setAlphaF(0.55f);
    return text;
}
} // namespace colors

SettingsIconContainer::SettingsIconContainer(QString systemName, QColor color, qreal containerSize,
                                             qreal cornerRadius, QWidget* parent)
    : QWidget(parent)
    , systemName_(std::move(systemName))
    , color_(color)
    , size_(containerSize)
    , cornerRadius_(cornerRadius) {
    // Needs size_, which the initialiser list has set by now; the tile then keeps this size in any
    // layout.
    setFixedSize(sizeHint());
}

void SettingsIconContainer::setColor(const QColor& color) {
    color_ = color;
    update();
}

QSize SettingsIconContainer::sizeHint() const {
    return {qRound(size_), qRound(size_)};
}

void SettingsIconContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, size_, size_);
    QPainterPath tile;
    tile.addRoundedRect(box, cornerRadius_, cornerRadius_);
    painter.fillPath(tile, color_);
    // The symbol is rendered for the whole tile at the screen's pixel ratio, so it can be drawn
    // from the tile's corner without further centring.
    const QImage symbol = shell::symbolImage(systemName_, Qt::white, box.size(), 14, devicePixelRatioF());
    if (!symbol.isNull()) {
        painter.drawImage(box.topLeft(), symbol);
        return;
    }
    // Reached only when there is no image: "gearshape" would show as "G". An empty name leaves a
    // plain coloured tile.
    QFont font = painter.font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, systemName_.left(1).toUpper());
}

SettingsSwitch::SettingsSwitch(QWidget* parent)
    : QAbstractButton(parent) {
    // Being checkable lets QAbstractButton do the toggling and emit its signals; this class only
    // adds the look.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize SettingsSwitch::sizeHint() const {
    return {38, 22};
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the fixed 38 × 22 size the track is 36 × 20 at (1, 1), inset by a pixel to leave room
    // for the smoothed edge. Its corner radius is 10, which makes the ends half circles.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor on = colors::blue();
    QColor off = palette().color(QPalette::Mid);
    if (!isEnabled()) {
        on.setAlphaF(0.4f);
        off.setAlphaF(0.4f);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // A 20 high track gives a knob of 16 with a gap of 2 around it. Its left edge is at 3 when off
    // and at 37 - 16 - 2 = 19 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// The size is in pixels, so it does not follow the point size of the application font. Without
// `medium` the label keeps the weight it already had.
QLabel* textLabel(const QString& text, int pixelSize, bool medium, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    if (medium)
        font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

// Changes the label's own copy of the palette, for the active, inactive and disabled states
// together, so a disabled label keeps this colour too.
void setTextColor(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* rowTitle(const QString& text) {
    return textLabel(text, 13, true);
}

// The layout makes tile, title and control children of the row, so they are deleted with it. The
// row itself has no parent until it is added somewhere.
QWidget* settingsRow(SettingsIconContainer* tile, QLabel* title, QWidget* control) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(tile, 0, Qt::AlignVCenter);
    layout->addWidget(title, 0, Qt::AlignVCenter);
    // Takes up the spare width, which pushes the control to the right edge and keeps the title
    // next to its tile.
    layout->addStretch(1);
    if (control)
        layout->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QFrame* divider(int leadingInset) {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setContentsMargins(leadingInset, 0, 0, 0);
    QPalette palette = line->palette();
    QColor color = palette.color(QPalette::Mid);
    color.setAlphaF(0.5f);
    // A plain frame line is drawn in the WindowText colour, so the half transparent Mid colour has
    // to be stored under that role to show.
    palette.setColor(QPalette::WindowText, color);
    line->setPalette(palette);
    return line;
}

SettingsSection::SettingsSection(const QString& header, QWidget* parent)
    : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);
    if (!header.isEmpty()) {
        QLabel* title = textLabel(header, 13, true);
        title->setObjectName(QStringLiteral("sectionHeader"));
        title->setContentsMargins(4, 0, 0, 0);
        outer->addWidget(title);
    }
    auto* box = new QFrame;
    // The style sheet selects by this name, which keeps the background and border off the widgets
    // inside the box. Renaming one without the other loses the box's look.
    box->setObjectName(QStringLiteral("sectionBox"));
    box->setStyleSheet(QStringLiteral("#sectionBox { background: palette(base); border: 1px solid "
                                      "palette(midlight); border-radius: 8px; }"));
    rows_ = new QVBoxLayout(box);
    rows_->setContentsMargins(12, 10, 12, 10);
    rows_->setSpacing(12);
    outer->addWidget(box);
}

// Dividers depend on count_, so three rows put five widgets into rows_: row, divider, row,
// divider, row. Widgets added directly through rows() are not counted and get no divider.
void SettingsSection::addRow(QWidget* row, int dividerInset) {
    if (count_ > 0)
        rows_->addWidget(divider(dividerInset));
    rows_->addWidget(row);
    ++count_;
}

void SettingsSection::setFooter(const QString& footer) {
    // The label is made on the first call and reused later, so footerLabel() is null until then
    // and repeated calls replace the text instead of stacking labels.
    if (!footer_) {
        footer_ = textLabel(QString(), 11);
        footer_->setWordWrap(true);
        footer_->setContentsMargins(4, 0, 4, 0);
        setTextColor(footer_, colors::secondary());
        // The cast relies on the constructor having installed a QVBoxLayout; appending there puts
        // the footer below the box.
        static_cast<QVBoxLayout*>(layout())->addWidget(footer_);
    }
    footer_->setText(footer);
}

ClickableRow::ClickableRow(bool pointingHand, QWidget* parent)
    : QWidget(parent)
    , pointingHand_(pointingHand) {
    setAttribute(Qt::WA_Hover);
}

ClickableRow::~ClickableRow() {
    // A row that goes while hovered must not leave its cursor behind.
    if (hovered_ && pointingHand_)
        QApplication::restoreOverrideCursor();
}

void ClickableRow::mousePressEvent(QMouseEvent* event) {
    // Accepting stops the press from going on to the parent widget, so the row handles the click
    // itself.
    event->accept();
}

void ClickableRow::mouseReleaseEvent(QMouseEvent* event) {
    // The row still receives the release when the pointer was dragged off it with the button held;
    // the position test makes that a cancelled click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    event->accept();
}

void ClickableRow::enterEvent(QEnterEvent*) {
    hovered_ = true;
    // Pushes one cursor, which leaveEvent pops. hovered_ records that a push is pending, so that
    // the destructor can pop it if no leave event comes first.
    if (pointingHand_)
        QApplication::setOverrideCursor(Qt::PointingHandCursor);
    update();
}

void ClickableRow::leaveEvent(QEvent*) {
    hovered_ = false;
    if (pointingHand_)
        QApplication::restoreOverrideCursor();
    update();
}

void ClickableRow::paintEvent(QPaintEvent*) {
    // No frame or highlight of its own.
}

SettingsPage::SettingsPage(const QString& title, QWidget* parent)
    : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(28, 40, 28, 24);
    column_->setSpacing(20);
    QLabel* heading = textLabel(title, 22, false);
    QFont font = heading->font();
    font.setWeight(QFont::Bold);
    heading->setFont(font);
    heading->setObjectName(QStringLiteral("pageTitle"));
    column_->addWidget(heading);
    // Comes after the layout is in place, as QScrollArea requires, and gives the scroll area
    // ownership of the content.
    setWidget(content);
}

SettingsSection* SettingsPage::addSection(const QString& header) {
    auto* section = new SettingsSection(header);
    column_->addWidget(section);
    return section;
}

// Call it after the last addSection: the stretch takes the spare height, and a section added later
// would land beneath it.
void SettingsPage::finish() {
    column_->addStretch(1);
}

} // namespace tarnwick::settings

#include "moc_SettingsWidgets.cpp"
