#include "menubar/shell/MenuResourceView.h"

#include "common/i18n/Localization.h"
#include "menubar/shell/MenuRowStyle.h"
#include "menubar/shell/NumberText.h"
#include "menubar/shell/SymbolIcons.h"

#include <QFontMetrics>
#include <QPainter>

namespace tarnwick::shell {

namespace {

constexpr int kWidth = 330;
constexpr int kHorizontal = 16;
constexpr int kVertical = 8;
constexpr int kLineGap = 2;

} // namespace

MenuResourceView::MenuResourceView(ControllerFacade* controller, QWidget* parent)
    : QWidget(parent)
    , controller_(controller) {
    setFixedSize(sizeHint());
    if (controller) {
        connect(controller, &ControllerFacade::trafficChanged, this, qOverload<>(&QWidget::update));
        connect(controller, &ControllerFacade::resourceFiguresChanged, this, qOverload<>(&QWidget::update));
    }
}

QString MenuResourceView::formatMemory(std::optional<qint64> bytes) {
    if (!bytes)
        return QStringLiteral("0 MB");
    const double mib = static_cast<double>(*bytes) / 1024.0 / 1024.0;
    if (mib >= 1024.0)
        return fixedText(mib / 1024.0, 1) + QStringLiteral(" GB");
    return fixedText(mib, 0) + QStringLiteral(" MB");
}

QString MenuResourceView::formatSpeed(qint64 kibPerSecond) {
    if (kibPerSecond <= 1023)
        return QString::number(kibPerSecond) + QStringLiteral(" KB/s");
    const double mib = static_cast<double>(kibPerSecond) / 1024.0;
    if (mib >= 100.0)
        return fixedText(mib, 0) + QStringLiteral(" MB/s");
    if (mib >= 10.0)
        return fixedText(mib, 1) + QStringLiteral(" MB/s");
    return fixedText(mib, 2) + QStringLiteral(" MB/s");
}

QString MenuResourceView::formatBytes(qint64 bytes) {
    double value = static_cast<double>(bytes) / 1024.0;
    if (value < 1024.0)
        return fixedText(value, 1) + QStringLiteral(" KB");
    value /= 1024.0;
    if (value < 1024.0)
        return fixedText(value, 1) + QStringLiteral(" MB");
    return fixedText(value / 1024.0, 1) + QStringLiteral(" GB");
}

QStringList MenuResourceView::linesFor(const ControllerFacade* controller) {
    std::optional<api::TrafficInfo> traffic;
    ResourceFigures figures;
    if (controller) {
        traffic = controller->traffic();
        figures = controller->resourceFigures();
    }
    const qint64 up = traffic ? traffic->up : 0;
    const qint64 down = traffic ? traffic->down : 0;
    return {
        i18n::localized("statistics.memory") + QStringLiteral("  ") + formatMemory(figures.memoryInUse),
        QStringLiteral("↑ ") + formatSpeed(up) + QStringLiteral("  ") + i18n::localized("statistics.total") +
            QLatin1Char(' ') + formatBytes(figures.uploadTotal),
        QStringLiteral("↓ ") + formatSpeed(down) + QStringLiteral("  ") +
            i18n::localized("statistics.total") + QLatin1Char(' ') + formatBytes(figures.downloadTotal),
    };
}

QSize MenuResourceView::sizeHint() const {
    const int line = QFontMetrics(MenuRowStyle::descriptionFont()).height();
    const int title = QFontMetrics(MenuRowStyle::menuFont()).height();
    return {kWidth, 2 * kVertical + title + 3 * (line + kLineGap)};
}

void MenuResourceView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF content = QRectF(rect()).adjusted(kHorizontal, kVertical, -kHorizontal, -kVertical);
    const qreal titleHeight = QFontMetrics(MenuRowStyle::menuFont()).height();
    painter.setFont(MenuRowStyle::menuFont());
    painter.setPen(MenuRowStyle::textColor(false));
    painter.drawText(QRectF(content.left(), content.top(), content.width(), titleHeight), Qt::AlignVCenter,
                     i18n::localized("statistics.title"));

    const qreal lineHeight = QFontMetrics(MenuRowStyle::descriptionFont()).height();
    painter.setFont(MenuRowStyle::descriptionFont());
    painter.setPen(menuColor(MenuColor::secondaryLabel));
    qreal y = content.top() + titleHeight + kLineGap;
    for (const QString& line : lines()) {
        painter.drawText(QRectF(content.left(), y, content.width(), lineHeight), Qt::AlignVCenter, line);
        y += lineHeight + kLineGap;
    }
}

} // namespace tarnwick::shell
