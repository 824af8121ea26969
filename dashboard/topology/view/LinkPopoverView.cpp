/*
 * Builds a fixed frame of labels once and refills it for each link. The constructor lays out
 * title, divider, figures, heading and an empty host column; setLink then replaces the texts,
 * rebuilds the host rows and sets the card's size, so the caller can place it straight away. Long
 * names are cut to measured widths, because the card has a maximum width and its lines do not
 * wrap. The background is painted by hand to get rounded corners.
 */
#include "dashboard/topology/view/LinkPopoverView.h"

#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "common/symbols/SymbolIcons.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick::dashboard::topology {

namespace {

constexpr int kMargin = 8;
// The width between the margins of a card at its widest: 150 - 2 * 8 = 134. It matches the margins
// of the column layout, so the two must change together.
constexpr int kTextWidth = LinkPopoverView::kMaxWidth - 2 * kMargin;

QFont sized(const QFont& base, int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QLabel* plainLabel(QWidget* parent, const QFont& font) {
    auto* label = new QLabel(parent);
    // Left to itself a QLabel guesses whether its text is rich text, and a name that looks like
    // markup would be rendered as such.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// The colour is worked out from the palette at the time of the call and then set on the label, so
// it does not follow a later change of theme.
void makeSecondary(QLabel* label) {
    QPalette pal = label->palette();
    QColor c = pal.color(QPalette::WindowText);
    c.setAlphaF(0.6f);
    pal.setColor(QPalette::WindowText, c);
    label->setPalette(pal);
}

// Names from the core may be long: one line, cut at the end to what fits.
QString oneLine(const QFont& font, const QString& text, int width) {
    QString flat = text;
    // A label starts a new line at a line break even in plain text, so breaks become spaces before
    // the width is measured.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetrics(font).elidedText(flat, Qt::ElideRight, width);
}

QLabel* symbolLabel(QWidget* parent, const QString& symbol, const QColor& colour) {
    auto* label = new QLabel(parent);
    const QImage image = symbols::symbolImage(symbol, colour, QSizeF(11, 11), 10, 0);
    label->setPixmap(QPixmap::fromImage(image));
    return label;
}

} // namespace

LinkPopoverView::LinkPopoverView(QWidget* parent)
    : QFrame(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Leaves the corners outside the rounded card see-through, so the diagram shows there.
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumWidth(kMinWidth);
    setMaximumWidth(kMaxWidth);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    // An alpha of 51 out of 255 makes the shadow 20 % black.
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    // The widget takes ownership of the effect.
    setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(6);

    title_ = plainLabel(this, sized(font(), 11, QFont::DemiBold));
    column->addWidget(title_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    QPalette dividerPalette = divider->palette();
    QColor line = dividerPalette.color(QPalette::WindowText);
    line.setAlphaF(0.15f);
    dividerPalette.setColor(QPalette::WindowText, line);
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    const QFont small = sized(font(), 10);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(12);
    auto* countPart = new QHBoxLayout;
    countPart->setSpacing(3);
    countPart->addWidget(symbolLabel(this, QStringLiteral("link"), secondary));
    count_ = plainLabel(this, small);
    makeSecondary(count_);
    countPart->addWidget(count_);
    auto* bytesPart = new QHBoxLayout;
    bytesPart->setSpacing(3);
    bytesPart->addWidget(symbolLabel(this, QStringLiteral("arrow.down.circle"), secondary));
    bytes_ = plainLabel(this, small);
    makeSecondary(bytes_);
    bytesPart->addWidget(bytes_);
    figures->addLayout(countPart);
    figures->addLayout(bytesPart);
    figures->addStretch(1);
    column->addLayout(figures);

    hostsHeading_ = plainLabel(this, sized(font(), 10, QFont::Medium));
    hostsHeading_->setText(i18n::localized(QStringLiteral("topology.popover.top_hosts")));
    hostsHeading_->setContentsMargins(0, 2, 0, 0);
    makeSecondary(hostsHeading_);
    column->addWidget(hostsHeading_);
    hosts_ = new QVBoxLayout;
    hosts_->setSpacing(6);
    column->addLayout(hosts_);
}

// The labels are children of the card, not of their row, so deleting the rows alone would leave
// the old texts standing on it. Every item taken out of a layout belongs to the caller and is
// deleted here.
void LinkPopoverView::clearHosts() {
    while (QLayoutItem* item = hosts_->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* inner = row->takeAt(0)) {
                // Null for the stretch between name and count, which delete accepts.
                delete inner->widget();
                delete inner;
            }
        }
        // For a row, the item and the layout are the same object, so this frees the row as well.
        delete item;
    }
    hostTexts_.clear();
}

void LinkPopoverView::setLink(const LayoutLink& link) {
    // A copy, so that link() stays valid after the layout it came from has been replaced.
    link_ = link;
    // Both names go in with one arg call: in two calls, a "%2" inside the first name would be
    // taken for the place of the second.
    const QString title = i18n::localized(QStringLiteral("topology.popover.title"))
                              .arg(names::shownName(link.sourceId), names::shownName(link.targetId));
    title_->setText(oneLine(title_->font(), title, kTextWidth));
    count_->setText(i18n::localized(QStringLiteral("topology.popover.connections")).arg(link.value));
    bytes_->setText(bytes::byteCountText(link.totalTraffic, bytes::ByteCountStyle::file));

    clearHosts();
    hostsHeading_->setVisible(!link.hostStats.isEmpty());
    const QFont small = sized(font(), 10);
    for (const HostStats& host : link.hostStats) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        auto* count = plainLabel(this, small);
        count->setText(i18n::localized(QStringLiteral("topology.popover.host_count")).arg(host.count));
        makeSecondary(count);
        // The count is measured first because it is shown whole and the name gets what remains:
        // beside a count 30 pixels wide, 134 - 30 - 4 = 100 pixels.
        const int countWidth = QFontMetrics(small).horizontalAdvance(count->text());
        auto* name = plainLabel(this, small);
        const QString shownHost = names::shownName(host.host);
        name->setText(oneLine(small, shownHost, kTextWidth - countWidth - row->spacing()));
        row->addWidget(name);
        row->addStretch(1);
        row->addWidget(count);
        hosts_->addLayout(row);
        // Keeps the host name as it was before the cut, unlike the label.
        hostTexts_.append(shownHost + QLatin1Char(' ') + count->text());
    }
    // The canvas centres the card by its size as soon as this method returns, so the new rows must
    // count now and not at the next pass of the event loop.
    layout()->activate();
    const QSize hint = layout()->sizeHint();
    // Width is held between the two limits, height follows the rows: a hint 90 wide gives 100, one
    // 170 wide gives 150.
    resize(std::clamp(hint.width(), kMinWidth, kMaxWidth), hint.height());
}

QString LinkPopoverView::titleText() const {
    return title_->text();
}

QString LinkPopoverView::countText() const {
    return count_->text();
}

QString LinkPopoverView::bytesText() const {
    return bytes_->text();
}

QStringList LinkPopoverView::hostTexts() const {
    return hostTexts_;
}

// The base class is not called, so the frame draws nothing of its own over the rounded card.
void LinkPopoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(card, palette().color(QPalette::Window));
}

} // namespace tarnwick::dashboard::topology

#include "moc_LinkPopoverView.cpp"
