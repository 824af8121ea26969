#include "menubar/shell/MenuHeaderView.h"

#include "common/i18n/Localization.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/SymbolIcons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace tarnwick::shell {

namespace {

constexpr int kWidth = 330;
constexpr int kLeft = 16;
constexpr int kRight = 16;
constexpr int kTop = 8;
constexpr int kBottom = 2;
constexpr int kMenuHeaderViewIconSide = 40;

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

} // namespace

KernelStatusCapsule KernelStatusCapsule::from(const api::ConnectionStatus& status) {
    switch (status.kind()) {
    case api::ConnectionStatus::Kind::connecting:
        return {i18n::localized("status.connecting"), MenuColor::orange};
    case api::ConnectionStatus::Kind::connected:
        return {i18n::localized("status.running"), MenuColor::green};
    case api::ConnectionStatus::Kind::disconnected:
    case api::ConnectionStatus::Kind::error:
        break;
    }
    return {i18n::localized("status.stopped"), MenuColor::gray};
}

MenuHeaderView::MenuHeaderView(ControllerFacade* controller, QWidget* parent)
    : QWidget(parent)
    , controller_(controller) {
    // At least its own width, and as wide as the menu.
    setMinimumWidth(sizeHint().width());
    setFixedHeight(sizeHint().height());
    if (controller)
        connect(controller, &ControllerFacade::connectionStatusChanged, this, qOverload<>(&QWidget::update));
}

KernelStatusCapsule MenuHeaderView::capsule() const {
    return KernelStatusCapsule::from(controller_ ? controller_->connectionStatus()
                                                 : api::ConnectionStatus::disconnected());
}

QSize MenuHeaderView::sizeHint() const {
    return {kWidth, kTop + std::max(kMenuHeaderViewIconSide, QFontMetrics(nameFont()).height()) + kBottom};
}

void MenuHeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF content = QRectF(rect()).adjusted(kLeft, kTop, -kRight, -kBottom);
    const qreal midY = content.center().y();
    qreal x = content.left();

    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull()) {
        const QRectF box(x, midY - kMenuHeaderViewIconSide / 2.0, kMenuHeaderViewIconSide,
                         kMenuHeaderViewIconSide);
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, 2), 8, 8);
        painter.fillPath(shadow, QColor(0, 0, 0, 38));
        QPainterPath clip;
        clip.addRoundedRect(box, 8, 8);
        painter.save();
        painter.setClipPath(clip);
        appIcon.paint(&painter, box.toAlignedRect());
        painter.restore();
        x += kMenuHeaderViewIconSide + 10;
    }

    const KernelStatusCapsule state = capsule();
    const QFontMetrics capsuleMetrics(capsuleFont());
    const qreal capsuleTextWidth = capsuleMetrics.horizontalAdvance(state.text);
    const qreal capsuleRight = content.right() - 8;
    const qreal textLeft = capsuleRight - capsuleTextWidth;
    const qreal dotLeft = textLeft - 6 - 6;
    painter.setPen(Qt::NoPen);
    painter.setBrush(menuColor(state.dotColor));
    painter.drawEllipse(QRectF(dotLeft, midY - 3, 6, 6));
    painter.setFont(capsuleFont());
    painter.setPen(menuColor(MenuColor::secondaryLabel));
    painter.drawText(QRectF(textLeft, content.top(), capsuleTextWidth, content.height()), Qt::AlignVCenter,
                     state.text);

    painter.setFont(nameFont());
    painter.setPen(MenuRowStyle::textColor(false));
    const qreal nameWidth = std::max<qreal>(0, dotLeft - 10 - x);
    painter.drawText(
        QRectF(x, content.top(), nameWidth, content.height()), Qt::AlignVCenter,
        QFontMetrics(nameFont())
            .elidedText(i18n::localized("Tarnwick"), Qt::ElideRight, static_cast<int>(nameWidth)));
}

} // namespace tarnwick::shell

#include "moc_MenuHeaderView.cpp"
