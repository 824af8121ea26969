/*
 * Draws the menu's top row: the app icon and name, a status word with a coloured dot, and an
 * optional wrapped detail below. Connection status and missing profile are combined into one
 * capsule value, worked out afresh from the controller's state whenever the tooltip, the height or
 * the painting needs it, so no copy here can go stale. A change to either state calls refresh,
 * which resets the tooltip and height and schedules a repaint. Measuring and painting share the
 * wrapping helper and the two fonts; if they drift apart, the detail no longer fits the fixed
 * height.
 */
#include "menubar/shell/MenuHeaderView.h"

#include "common/i18n/Localization.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/SymbolIcons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>

namespace tarnwick::shell {

namespace {

constexpr int kWidth = 330;
constexpr int kLeft = 16;
constexpr int kRight = 16;
constexpr int kTop = 8;
constexpr int kBottom = 2;
constexpr int kMenuHeaderViewIconSide = 40;
constexpr int kDetailLineLimit = 4;

QFont nameFont() {
    QFont font = MenuRowStyle::menuFont();
    font.setPixelSize(18);
    font.setWeight(QFont::Medium);
    return font;
}

QFont capsuleFont() {
    QFont font = MenuRowStyle::menuFont();
    font.setPixelSize(11);
    return font;
}

// Where the name and the detail start: after the icon.
qreal textLeft(qreal contentLeft) {
    // With an icon, 16 + 40 + 10 puts the text at 66; without one it starts at the content's own
    // edge.
    return contentLeft + (QApplication::windowIcon().isNull() ? 0 : kMenuHeaderViewIconSide + 10);
}

// The layout picks the breaks, and each line is then cut out of `text` by its start and length,
// without the blanks around the break. Past four lines the first three stay and the others are
// joined and elided into the fourth: of seven lines, 4 to 7 become one. Empty text gives no lines,
// which the callers take as "no detail".
QStringList wrapped(const QString& text, const QFont& font, qreal width) {
    QStringList lines;
    if (text.isEmpty())
        return lines;
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (lines.size() > kDetailLineLimit) {
        const QString rest = QStringList(lines.mid(kDetailLineLimit - 1)).join(QLatin1Char(' '));
        lines = lines.mid(0, kDetailLineLimit - 1);
        lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, static_cast<int>(width)));
    }
    return lines;
}

} // namespace

KernelStatusCapsule KernelStatusCapsule::from(const api::ConnectionStatus& status,
                                              const std::optional<QString>& missingProfile) {
    // Also passed on while connecting, where the dot is orange with or without it; both stopped
    // results leave it out.
    const QString missing =
        missingProfile ? i18n::localized("status.missing_profile").arg(*missingProfile) : QString();
    switch (status.kind()) {
    case api::ConnectionStatus::Kind::connecting:
        return {i18n::localized("status.connecting"), MenuColor::orange, missing};
    case api::ConnectionStatus::Kind::connected:
        if (missingProfile)
            return {i18n::localized("status.running"), MenuColor::orange, missing};
        return {i18n::localized("status.running"), MenuColor::green, {}};
    // Leaves the switch for the plain stopped result at the end, which has no detail.
    case api::ConnectionStatus::Kind::disconnected:
        break;
    case api::ConnectionStatus::Kind::error:
        // Why it stopped, not only that it did.
        return {i18n::localized("status.stopped"), MenuColor::gray, status.message().simplified()};
    }
    return {i18n::localized("status.stopped"), MenuColor::gray, {}};
}

MenuHeaderView::MenuHeaderView(ControllerFacade* controller, QWidget* parent)
    : QWidget(parent)
    , controller_(controller) {
    // At least its own width, and as wide as the menu.
    setMinimumWidth(sizeHint().width());
    setFixedHeight(sizeHint().height());
    if (controller) {
        const controller::PublishedState& state = controller->state();
        state.onChange(
            this, [this] { refresh(); }, &controller::CoreRunState::connectionStatus);
        state.onChange(
            this, [this] { refresh(); }, &controller::ProfileState::missingProfile);
    }
    refresh();
}

// Without a controller, or once it has been destroyed and the QPointer has cleared itself, the
// header reads as disconnected.
KernelStatusCapsule MenuHeaderView::capsule() const {
    if (!controller_)
        return KernelStatusCapsule::from(api::ConnectionStatus::disconnected());
    const controller::PublishedState& state = controller_->state();
    return KernelStatusCapsule::from(state.core().connectionStatus, state.profile().missingProfile());
}

void MenuHeaderView::refresh() {
    // The tooltip holds the detail uncut, including what the fourth line may elide.
    setToolTip(capsule().detail);
    // A new detail can wrap to a different number of lines, so the height is fixed again on each
    // change.
    setFixedHeight(sizeHint().height());
    update();
}

QStringList MenuHeaderView::detailLines() const {
    // The header can still be narrower than 330 before the menu has laid it out; the floor keeps
    // the wrapping from being finer than the one sizeHint measured.
    const qreal right = std::max(width(), kWidth) - kRight;
    return wrapped(capsule().detail, capsuleFont(), right - textLeft(kLeft));
}

QSize MenuHeaderView::sizeHint() const {
    // Laid out at the narrowest the menu gets, so the lines fit whatever width it takes.
    const qreal detailWidth = kWidth - kRight - textLeft(kLeft);
    const auto lines = static_cast<int>(wrapped(capsule().detail, capsuleFont(), detailWidth).size());
    // The taller of icon and text decides. With a name 22 high and three detail lines of 14, the
    // text takes 64 and the row 8 + 64 + 2 = 74; without a detail the icon's 40 wins and the row
    // is 50.
    const int text = QFontMetrics(nameFont()).height() + lines * QFontMetrics(capsuleFont()).height();
    return {kWidth, kTop + std::max(kMenuHeaderViewIconSide, text) + kBottom};
}

void MenuHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF content = QRectF(rect()).adjusted(kLeft, kTop, -kRight, -kBottom);
    const qreal midY = content.center().y();
    qreal x = content.left();

    const QIcon appIcon = QApplication::windowIcon();
    // Worked out up here because a local `textLeft` further down hides the helper of that name.
    const qreal textStart = textLeft(x);
    if (!appIcon.isNull()) {
        const QRectF box(x, midY - kMenuHeaderViewIconSide / 2.0, kMenuHeaderViewIconSide,
                         kMenuHeaderViewIconSide);
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, 2), 8, 8);
        painter.fillPath(shadow, QColor(0, 0, 0, 38));
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        // The rounded clip must not outlive the icon, or the text drawn later would be cut to the
        // icon's box.
        painter.save();
        painter.setClipPath(clip);
        appIcon.paint(&painter, box.toAlignedRect());
        painter.restore();
    }
    x = textStart;

    const KernelStatusCapsule state = capsule();
    const QStringList lines = detailLines();
    const QFontMetrics detailMetrics(capsuleFont());
    const qreal nameHeight = QFontMetrics(nameFont()).height();
    // With a detail, the name and the status word share the first line and the detail runs below
    // both, across the whole width.
    const qreal top =
        lines.isEmpty() ? content.top() : midY - (nameHeight + lines.size() * detailMetrics.height()) / 2;
    // Without a detail the line fills the content height, so name and status centre on the icon.
    // With one it is only as tall as the name, and name plus detail are centred together as a
    // block.
    const qreal lineHeight = lines.isEmpty() ? content.height() : nameHeight;
    const qreal lineMid = top + lineHeight / 2;

    const QFontMetrics capsuleMetrics(capsuleFont());
    const qreal capsuleTextWidth = capsuleMetrics.horizontalAdvance(state.text);
    const qreal capsuleRight = content.right() - 8;
    // Laid out from the right edge inwards. In a header 330 wide with an icon, the content ends at
    // 314 and the word at 306; a word 50 wide starts at 256, the dot at 244, and the name gets 244
    // - 10 - 66 = 168.
    const qreal textLeft = capsuleRight - capsuleTextWidth;
    const qreal dotLeft = textLeft - 6 - 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(menuColor(state.dotColor));
    painter.drawEllipse(QRectF(dotLeft, lineMid - 3, 6, 6));
    painter.setFont(capsuleFont());
    painter.setPen(menuColor(MenuColor::secondaryLabel));
    painter.drawText(QRectF(textLeft, top, capsuleTextWidth, lineHeight), Qt::AlignVCenter, state.text);

    const qreal nameWidth = std::max<qreal>(0, dotLeft - 10 - x);
    const QRectF nameBox(x, top, nameWidth, lineHeight);
    // The detail relies on the small font and secondary colour still set from the status word, so
    // it has to be drawn before the painter switches to the name's font.
    if (!lines.isEmpty()) {
        const qreal detailWidth = std::max<qreal>(0, content.right() - x);
        qreal y = top + nameHeight;
        for (const QString& line : lines) {
            painter.drawText(QRectF(x, y, detailWidth, detailMetrics.height()), Qt::AlignVCenter, line);
            y += detailMetrics.height();
        }
    }
    painter.setFont(nameFont());
    painter.setPen(MenuRowStyle::textColor(false));
    painter.drawText(
        nameBox, Qt::AlignVCenter,
        QFontMetrics(nameFont())
            .elidedText(i18n::localized("Tarnwick"), Qt::ElideRight, static_cast<int>(nameWidth)));
}

} // namespace tarnwick::shell

#include "moc_MenuHeaderView.cpp"
