/*
 * Paints one configuration as a fixed-height card and turns mouse input on it into request
 * signals, leaving the work itself to whoever is connected. The constructor and setItem fill item_
 * and isCurrent_, and painting, the text helpers and the action menu read from them, so a change
 * has to come through setItem to show. A left press outside the menu button arms pressed_, and the
 * release that follows decides whether it was a click. Time texts are worked out from now_
 * whenever they are asked for, so the painted ones move on only with a repaint.
 */
#include "dashboard/configs/ConfigCard.h"

#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "common/reltime/RelativeTime.h"
#include "common/symbols/SymbolIcons.h"
#include "dashboard/configs/ConfigCardFigures.h"
#include "dashboard/shell/Palette.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::dashboard::configs {

namespace {

constexpr int kMargin = 16;
constexpr int kTile = 28;
constexpr int kMenuButton = 24;
// The system's cyan, which the shared palette does not name.
const QColor kCyan(50, 173, 230);

// Used 75 of 100 gives orange and 95 of 100 red; missing figures count as 0 percent and so give
// green. The same colour serves the source tile and the filled part of the bar.
QColor usageColor(const ConfigItem& item) {
    switch (usageLevel(item)) {
    case UsageLevel::red:
        return color(NamedColor::red);
    case UsageLevel::orange:
        return color(NamedColor::orange);
    case UsageLevel::green:
        break;
    }
    return color(NamedColor::green);
}

// The design's points are device-independent pixels.
QFont sized(QFont font, int points, QFont::Weight weight = QFont::Normal) {
    font.setPixelSize(points);
    font.setWeight(weight);
    return font;
}

// Every card draws the same few symbols: each picture is made once per colour, size and ratio.
const QImage& cachedSymbol(const QString& symbol, const QColor& colour, QSizeF size, qreal glyph,
                           qreal ratio) {
    // Shared by all cards and unlocked, which fits widget painting on the GUI thread. Entries stay
    // for the life of the program, so the key must only hold values that take few forms.
    static QHash<QString, QImage> cache;
    // Everything that alters the picture belongs in the key. The colour is written with its alpha,
    // since the dimmed text colour differs from the full one only there.
    const QString key = QStringLiteral("%1|%2|%3x%4|%5|%6")
                            .arg(symbol, colour.name(QColor::HexArgb))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(glyph)
                            .arg(ratio);
    auto found = cache.find(key);
    if (found == cache.end())
        found = cache.insert(key, symbols::symbolImage(symbol, colour, size, glyph, ratio));
    // The reference points into the hash, and a later insertion may move the entries: draw with it
    // at once, don't keep it.
    return *found;
}

QPainterPath rounded(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

// The texts below come from item_, as the parameter has already been moved from. `now` must be
// callable as soon as a subscription has an update or expiry time to show.
ConfigCard::ConfigCard(ConfigItem item, bool isCurrent, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent)
    , item_(std::move(item))
    , isCurrent_(isCurrent)
    , now_(std::move(now)) {
    setFixedHeight(kCardHeight);
    setMinimumWidth(200);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(item_.displayName);
    setToolTip(item_.displayName);
}

// The accessible name and tooltip are stored by QWidget, not read from item_, so they are set
// again here along with the repaint.
void ConfigCard::setItem(const ConfigItem& item, bool isCurrent) {
    if (item == item_ && isCurrent == isCurrent_)
        return;
    item_ = item;
    isCurrent_ = isCurrent;
    setAccessibleName(item_.displayName);
    setToolTip(item_.displayName);
    update();
}

QSize ConfigCard::sizeHint() const {
    return {280, kCardHeight};
}

QSize ConfigCard::minimumSizeHint() const {
    return {200, kCardHeight};
}

QString ConfigCard::sourceLabel() const {
    return i18n::localized(item_.isSubscription ? QStringLiteral("configs.type.subscription")
                                                : QStringLiteral("configs.type.local"));
}

// Empty for a local file and for a subscription without an update time; paintEvent then leaves the
// right half of the subtitle line blank.
QString ConfigCard::relativeUpdateText() const {
    if (!item_.isSubscription || !item_.lastUpdated)
        return {};
    return reltime::formatRelative(*item_.lastUpdated, now_(), reltime::RelativeStyle::short_);
}

// No expiry value gives an empty text, while a value of 0 goes on to expiryText and reads "Never
// expires".
QString ConfigCard::expiryLine() const {
    if (!item_.isSubscription || !item_.trafficExpire)
        return {};
    return expiryText(*item_.trafficExpire, now_());
}

// Both the drawing and the hit test in mousePressEvent use this rectangle, so they can't drift
// apart. On a card 280 wide it starts at x = 280 − 16 − 24 = 240 and y = 16 + 9 − 12 = 13.
QRect ConfigCard::menuButtonRect() const {
    // Centred on the name line, at the trailing margin.
    return {width() - kMargin - kMenuButton, kMargin + 9 - kMenuButton / 2, kMenuButton, kMenuButton};
}

// Builds a new menu for the item as it is now; a later setItem doesn't alter a menu already made.
// The entries only re-emit the card's signals, which carry no item, so a receiver has to know
// which card it is connected to.
QMenu* ConfigCard::makeActionMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    auto icon = [this](const QString& symbol) {
        return QIcon(QPixmap::fromImage(symbols::symbolImage(symbol, palette().color(QPalette::WindowText),
                                                             QSizeF(16, 16), 13, devicePixelRatioF())));
    };
    QAction* open = menu->addAction(icon(QStringLiteral("doc.text")),
                                    i18n::localized(QStringLiteral("configs.open_file")));
    connect(open, &QAction::triggered, this, &ConfigCard::openFileRequested);
    menu->addSeparator();
    if (item_.isSubscription) {
        QAction* update = menu->addAction(icon(QStringLiteral("arrow.clockwise")),
                                          i18n::localized(QStringLiteral("configs.update")));
        connect(update, &QAction::triggered, this, &ConfigCard::updateSubscriptionRequested);
        QAction* edit = menu->addAction(icon(QStringLiteral("gear")),
                                        i18n::localized(QStringLiteral("configs.edit_subscription")));
        connect(edit, &QAction::triggered, this, &ConfigCard::editSubscriptionRequested);
    } else {
        QAction* edit = menu->addAction(icon(QStringLiteral("pencil")),
                                        i18n::localized(QStringLiteral("configs.edit_local")));
        connect(edit, &QAction::triggered, this, &ConfigCard::editLocalConfigRequested);
    }
    menu->addSeparator();
    QAction* remove =
        menu->addAction(icon(QStringLiteral("trash")), i18n::localized(QStringLiteral("common.delete")));
    remove->setProperty("destructive", true);
    // The configuration in use can't be deleted from here; the entry stays visible but disabled.
    remove->setEnabled(!isCurrent_);
    connect(remove, &QAction::triggered, this, &ConfigCard::deleteRequested);
    return menu;
}

void ConfigCard::popUpMenu(const QPoint& globalPosition) {
    QMenu* menu = makeActionMenu(this);
    // popup() returns while the menu is still open, so the menu frees itself on closing. Without
    // this each opening would leave another child on the card until the card is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

void ConfigCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (menuButtonRect().contains(event->position().toPoint())) {
        // The press belongs to the menu, so the release after it must not count as a click that
        // selects the card.
        pressed_ = false;
        popUpMenu(mapToGlobal(menuButtonRect().bottomLeft()));
        return;
    }
    pressed_ = true;
}

void ConfigCard::mouseReleaseEvent(QMouseEvent* event) {
    // A click needs a left press on the card and a left release still inside it; dragging out
    // before letting go cancels. This is read before pressed_ is cleared, and cleared before the
    // signal, so a handler finds the card in its resting state.
    const bool click =
        pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    // The current configuration is already selected: a click on it asks nothing.
    if (click && !isCurrent_)
        Q_EMIT selectRequested();
}

void ConfigCard::contextMenuEvent(QContextMenuEvent* event) {
    popUpMenu(event->globalPos());
}

// Draws from the top down and stops early: a local file ends after the header, a subscription
// without a usable total after the traffic row. With the 16 margin the rows start at 16, 52 and
// 74, and the bar ends at 82 of the card's 100.
void ConfigCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::WindowText);
    QColor secondary = text;
    secondary.setAlphaF(0.55);

    // The current card gets a faint highlight tint, the others a faint tint of the text colour,
    // which suits light and dark palettes alike.
    QColor fill = isCurrent_ ? pal.color(QPalette::Highlight) : text;
    fill.setAlphaF(isCurrent_ ? 0.1 : 0.08);
    painter.fillPath(rounded(QRectF(rect()), 12), fill);

    const QRect content = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);

    // Header: source tile, name with the menu button, source label with the update time.
    const QRectF tile(content.left(), content.top(), kTile, kTile);
    const QColor tileColor = item_.isSubscription ? usageColor(item_) : kCyan;
    painter.fillPath(rounded(tile, 6), tileColor);
    const QString symbol = item_.isSubscription ? QStringLiteral("globe") : QStringLiteral("doc.fill");
    painter.drawImage(tile.topLeft(), cachedSymbol(symbol, Qt::white, tile.size(), 14, devicePixelRatioF()));

    const int textLeft = content.left() + kTile + 12;
    const QRect menuRect = menuButtonRect();
    painter.setFont(sized(font(), 15, QFont::DemiBold));
    painter.setPen(text);
    // The name ends 12 short of the menu button. On a card 280 wide that leaves 240 − 12 − 56 =
    // 172; the font has to be set before this, because the eliding measures with the painter's
    // metrics.
    const QRect nameRect(textLeft, content.top() - 2, menuRect.left() - 12 - textLeft, 20);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(names::shownName(item_.displayName), Qt::ElideRight,
                                                      nameRect.width()));
    painter.drawImage(menuRect.topLeft(), cachedSymbol(QStringLiteral("ellipsis"), secondary,
                                                       QSizeF(menuRect.size()), 14, devicePixelRatioF()));

    const QRect subtitleRect(textLeft, content.top() + 18 + 2, content.right() - textLeft, 14);
    painter.setPen(secondary);
    painter.setFont(sized(font(), 12));
    painter.drawText(subtitleRect, Qt::AlignLeft | Qt::AlignVCenter, sourceLabel());
    if (const QString updated = relativeUpdateText(); !updated.isEmpty()) {
        painter.setFont(sized(font(), 11));
        painter.drawText(subtitleRect, Qt::AlignRight | Qt::AlignVCenter, updated);
    }
    if (!item_.isSubscription)
        return;

    // Traffic row under the header, 8 points apart.
    const QRect trafficRect(content.left(), content.top() + kTile + 8, content.width(), 14);
    painter.setFont(sized(font(), 11));
    painter.drawText(trafficRect, Qt::AlignLeft | Qt::AlignVCenter, trafficText(item_));
    painter.drawText(trafficRect, Qt::AlignRight | Qt::AlignVCenter, expiryLine());

    if (!showsRemainingBar(item_))
        return;
    // QRect::bottom() is the last row inside the rectangle, hence the 1 before the gap of 8.
    const QRectF bar(content.left(), trafficRect.bottom() + 1 + 8, content.width(), 8);
    QColor track = color(NamedColor::gray);
    track.setAlphaF(0.2);
    painter.fillPath(rounded(bar, 4), track);
    // Both figures can be dereferenced because showsRemainingBar has checked them. The bar shows
    // what is left, not what is used: 30 of 100 used fills 0.7 of the width, in green.
    const double fraction = remainingFraction(*item_.trafficUsed, *item_.trafficTotal);
    // A used-up quota leaves just the grey track.
    if (fraction > 0) {
        QRectF filled = bar;
        filled.setWidth(bar.width() * fraction);
        painter.fillPath(rounded(filled, 4), usageColor(item_));
    }
}

} // namespace tarnwick::dashboard::configs

#include "moc_ConfigCard.cpp"
