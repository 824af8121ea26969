/*
 * Shows the controller's live figures on a traffic card or as three lines of text. Both start from
 * figuresOf(), which reads the published state, so they work from the same numbers. The widget
 * fills its card at construction and again on each liveChanged signal. linesFor() and showPopup()
 * are static, for menus made of plain actions.
 */
#include "menubar/shell/MenuResourceView.h"

#include "common/bytes/ByteCountText.h"
#include "common/i18n/Localization.h"
#include "menubar/shell/chart/TrafficChartCard.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tarnwick::shell {

MenuResourceView::MenuResourceView(ControllerFacade* controller, QWidget* parent)
    : QWidget(parent)
    , controller_(controller) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kHorizontalInset, kVerticalInset, kHorizontalInset, kVerticalInset);
    card_ = new settings::TrafficChartCard(this);
    layout->addWidget(card_);
    setMinimumWidth(kWidth);
    // The height is the card's plus 8 above and 8 below; the width has only a minimum, so the row
    // can fill a wider menu.
    setFixedHeight(settings::TrafficChartCard::kHeight + 2 * kVerticalInset);
    connect(card_, &settings::TrafficChartCard::clicked, this, &MenuResourceView::clicked);
    if (controller)
        connect(&controller->state(), &controller::PublishedState::liveChanged, this,
                &MenuResourceView::refresh);
    refresh();
}

QString MenuResourceView::formatMemory(std::optional<qint64> bytes) {
    return tarnwick::bytes::memoryText(bytes);
}

QString MenuResourceView::formatSpeed(qint64 kibPerSecond) {
    return bytes::cardSpeedText(kibPerSecond);
}

QString MenuResourceView::formatBytes(qint64 bytes) {
    return tarnwick::bytes::cardTotalText(bytes);
}

settings::TrafficCardFigures MenuResourceView::figuresOf(const ControllerFacade* controller) {
    settings::TrafficCardFigures figures;
    if (!controller)
        return figures;
    const controller::LiveFigures& live = controller->state().live();
    figures.history = live.trafficHistory;
    figures.traffic = live.traffic;
    figures.uploadTotal = live.uploadTotal;
    figures.downloadTotal = live.downloadTotal;
    figures.connectionCount = live.connectionCount;
    // Without a memory record the figure keeps its default instead of being read from nothing.
    if (live.memory)
        figures.memoryInUse = live.memory->inuse;
    return figures;
}

// Returns three lines in a set order, which PlainMenuRenderer matches to its actions by position.
// Without a traffic sample both speeds are 0.
QStringList MenuResourceView::linesFor(const ControllerFacade* controller) {
    const settings::TrafficCardFigures figures = figuresOf(controller);
    const qint64 up = figures.traffic ? figures.traffic->up : 0;
    const qint64 down = figures.traffic ? figures.traffic->down : 0;
    return {
        i18n::localized("statistics.memory") + QStringLiteral("  ") + formatMemory(figures.memoryInUse),
        QStringLiteral("↑ ") + formatSpeed(up) + QStringLiteral("  ") + i18n::localized("statistics.total") +
            QLatin1Char(' ') + formatBytes(figures.uploadTotal),
        QStringLiteral("↓ ") + formatSpeed(down) + QStringLiteral("  ") +
            i18n::localized("statistics.total") + QLatin1Char(' ') + formatBytes(figures.downloadTotal),
    };
}

// The guarded pointer turns null when the controller is destroyed; the card then gets default
// figures.
void MenuResourceView::refresh() {
    card_->setFigures(figuresOf(controller_.data()));
}

// The popup has no parent and deletes itself on closing, so a caller that keeps the returned
// pointer must guard it.
QWidget* MenuResourceView::showPopup(ControllerFacade* controller, QPoint near,
                                     std::function<void()> onClick) {
    auto* popup = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setObjectName(QStringLiteral("statisticsPopup"));
    auto* layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new MenuResourceView(controller, popup);
    layout->addWidget(view);
    connect(view, &MenuResourceView::clicked, popup, [popup, onClick] {
        // Closing deletes the popup later, from the event loop, so the captured `onClick` is still
        // there to be called.
        popup->close();
        if (onClick)
            onClick();
    });
    // The size must be settled before the frame is computed from it.
    popup->adjustSize();
    QRect frame(near, popup->size());
    if (QScreen* screen = QGuiApplication::screenAt(near) ? QGuiApplication::screenAt(near)
                                                          : QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        // On a screen whose right edge is 1439, a popup 330 wide placed at x 1300 would end at
        // 1629; it moves to end at 1439 and starts at 1110.
        if (frame.right() > available.right())
            frame.moveRight(available.right());
        if (frame.bottom() > available.bottom())
            frame.moveBottom(available.bottom());
        // Left and top come last, so a popup larger than the screen keeps its top left corner in
        // view.
        frame.moveLeft(std::max(frame.left(), available.left()));
        frame.moveTop(std::max(frame.top(), available.top()));
    }
    popup->move(frame.topLeft());
    popup->show();
    return popup;
}

} // namespace tarnwick::shell

#include "moc_MenuResourceView.cpp"
