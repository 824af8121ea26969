#include "menubar/shell/TrayIcon.h"

#include "menubar/foundation/Logger.h"
#include "menubar/shell/PlainMenuRenderer.h"
#include "menubar/shell/RichMenuRenderer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace tarnwick::shell {

namespace {

constexpr std::chrono::seconds kTrayWatchInterval{5};
// How often the panel behind an XEmbed slot is looked at again while the item repaints.
constexpr qint64 kPanelSampleIntervalMs = 2000;
// The widget Qt embeds into an XEmbed tray.
const char* const kXEmbedSlotName = "QSystemTrayIconSys";

// Text on a panel of `panel`: light on dark, dark on light.
QColor templateColorOn(const QColor& panel) {
    return panel.lightnessF() < 0.5 ? QColor(240, 240, 240) : QColor(20, 20, 20);
}

QColor defaultTemplateColor() {
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive))
        return Qt::white;
    // Panels of KDE, Xfce, MATE, LXQt and the like follow the colour scheme, and so does this.
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

// Black for a light template colour, white for a dark one.
QColor haloColorFor(const QColor& color) {
    return color.lightnessF() > 0.5 ? QColor(0, 0, 0, 170) : QColor(255, 255, 255, 200);
}

// The template in `color` at `opacity`, over a one-pixel halo in the opposite colour when `halo`.
QImage tinted(const QImage& image, const QColor& color, qreal opacity, bool halo) {
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const auto tint = [&](const QColor& fill) {
        QImage tinted(source.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        QPainter painter(&tinted);
        painter.setOpacity(opacity);
        painter.drawImage(QPoint(0, 0), source);
        painter.setOpacity(1.0);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), fill);
        return tinted;
    };
    const QImage glyph = tint(color);
    if (!halo)
        return glyph;
    const QImage around = tint(haloColorFor(color));
    QImage composed(source.size(), QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    QPainter painter(&composed);
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx != 0 || dy != 0)
                painter.drawImage(QPoint(dx, dy), around);
        }
    }
    painter.drawImage(QPoint(0, 0), glyph);
    return composed;
}

// Draws the status at whatever size the tray asks: an XEmbed tray paints it into its slot, a
// StatusNotifierItem host takes the offered sizes. One engine per state; it keeps what it drew.
class StatusIconEngine final : public QIconEngine {
public:
    StatusIconEngine(StatusSlotContent content, QColor color, qreal opacity, bool halo)
        : content_(std::move(content))
        , color_(std::move(color))
        , opacity_(opacity)
        , halo_(halo) {}

    QIconEngine* clone() const override { return new StatusIconEngine(content_, color_, opacity_, halo_); }
    QString key() const override { return QStringLiteral("tarnwick-status"); }

    // Whatever shape the slot has: XEmbed trays such as trayer make it taller than wide.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int side : TrayIcon::offeredSlotSizes())
            sizes.append(QSize(side, side));
        return sizes;
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return QPixmap::fromImage(imageAt(size));
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap drawn = QPixmap::fromImage(imageAt(scaledSize(size, scale)));
        drawn.setDevicePixelRatio(scale);
        Q_UNUSED(mode);
        Q_UNUSED(state);
        return drawn;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QImage drawn = imageAt(scaledSize(rect.size(), ratio));
        drawn.setDevicePixelRatio(ratio);
        painter->drawImage(QRectF(rect), drawn);
    }

private:
    static QSize scaledSize(const QSize& size, qreal scale) {
        return {static_cast<int>(std::lround(size.width() * scale)),
                static_cast<int>(std::lround(size.height() * scale))};
    }

    QImage imageAt(const QSize& size) {
        if (size.isEmpty())
            return {};
        const quint64 key = (quint64(quint32(size.width())) << 32) | quint32(size.height());
        if (auto found = drawn_.constFind(key); found != drawn_.cend())
            return *found;
        QImage image = tinted(composeStatusSlot(content_, size), color_, opacity_, halo_);
        drawn_.insert(key, image);
        return image;
    }

    StatusSlotContent content_;
    QColor color_;
    qreal opacity_;
    bool halo_;
    QHash<quint64, QImage> drawn_;
};

} // namespace

std::optional<QColor> TrayIcon::panelColorBehind(const QImage& shown, const QImage& drawn) {
    if (shown.isNull() || shown.size() != drawn.size())
        return std::nullopt;
    const QImage seen = shown.convertToFormat(QImage::Format_ARGB32);
    const QImage ours = drawn.convertToFormat(QImage::Format_ARGB32);
    qint64 red = 0;
    qint64 green = 0;
    qint64 blue = 0;
    qint64 count = 0;
    for (int y = 0; y < seen.height(); ++y) {
        const auto* seenRow = reinterpret_cast<const QRgb*>(seen.constScanLine(y));
        const auto* ourRow = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
        for (int x = 0; x < seen.width(); ++x) {
            if (qAlpha(ourRow[x]) != 0)
                continue; // our own ink
            // A see-through window (a compositing tray) shows nothing of the panel here.
            if (qAlpha(seenRow[x]) != 255)
                return std::nullopt;
            red += qRed(seenRow[x]);
            green += qGreen(seenRow[x]);
            blue += qBlue(seenRow[x]);
            ++count;
        }
    }
    // Too little of the panel shows to tell.
    if (count < 8)
        return std::nullopt;
    return QColor(int(red / count), int(green / count), int(blue / count));
}

namespace {

void deleteMenu(QPointer<QMenu>& menu) {
    if (menu)
        menu->deleteLater();
    menu.clear();
}

} // namespace

TrayIcon::TrayIcon(MenuBarContentBuilder* builder, ImageLoader* imageLoader, QObject* parent)
    : QObject(parent)
    , builder_(builder)
    , imageLoader_(imageLoader)
    , templateColor_(defaultTemplateColor()) {
    tray_.setObjectName(QStringLiteral("statusItem"));
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            popUpRichMenu(QCursor::pos());
    });
    if (builder)
        connect(builder, &MenuBarContentBuilder::menuClosed, this, &TrayIcon::applyPendingModel,
                Qt::QueuedConnection);
    trayWatch_.setInterval(kTrayWatchInterval);
    connect(&trayWatch_, &QTimer::timeout, this, &TrayIcon::checkTrayAvailable);
    // A change of the colour scheme reaches the application object.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    if (followsPalette_ && !panelColor_ && watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        const QColor color = defaultTemplateColor();
        if (color != templateColor_) {
            templateColor_ = color;
            repaintTrayIcon();
        }
    }
    if (watched == xembedSlot_ && event->type() == QEvent::Paint && !panelSampleDue_) {
        // Looked at once the slot shows what it just painted.
        const QSize size = xembedSlot_->size();
        if (size != sampledSize_ || !sampledAt_.isValid() || sampledAt_.elapsed() >= kPanelSampleIntervalMs) {
            panelSampleDue_ = true;
            QTimer::singleShot(0, this, &TrayIcon::samplePanel);
        }
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::watchXEmbedSlot() {
    if (xembedSlot_)
        return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String(kXEmbedSlotName)) {
            xembedSlot_ = widget;
            slotLost_ = false;
            widget->installEventFilter(this);
            // A tray that restarts (another panel, another colour) gets a new slot window.
            connect(widget, &QObject::destroyed, this, [this] {
                slotLost_ = true;
                sampledSize_ = QSize();
                if (!trayWatch_.isActive())
                    trayWatch_.start();
            });
            widget->update();
            return;
        }
    }
}

void TrayIcon::samplePanel() {
    panelSampleDue_ = false;
    if (!xembedSlot_ || !xembedSlot_->isVisible() || !xembedSlot_->screen())
        return;
    const QSize size = xembedSlot_->size();
    sampledSize_ = size;
    sampledAt_.start();
    // The slot's window holds the panel's background where nothing of ours is drawn.
    const QImage shown = xembedSlot_->screen()->grabWindow(xembedSlot_->winId()).toImage();
    setPanelColor(panelColorBehind(shown, paintedSlot(size)));
}

void TrayIcon::setPanelColor(const std::optional<QColor>& panel) {
    if (panel == panelColor_)
        return;
    const bool darkBefore = panelColor_ && panelColor_->lightnessF() < 0.5;
    const bool wasKnown = panelColor_.has_value();
    panelColor_ = panel;
    if (!followsPalette_)
        return;
    // The drawing changes only when the panel turns from light to dark or becomes (un)known.
    if (wasKnown == panel.has_value() && panel && darkBefore == (panel->lightnessF() < 0.5))
        return;
    templateColor_ = panel ? templateColorOn(*panel) : defaultTemplateColor();
    repaintTrayIcon();
}

TrayIcon::~TrayIcon() {
    tray_.setContextMenu(nullptr);
    delete richMenu_.data();
    delete contextMenu_.data();
}

void TrayIcon::setContent(const StatusSlotContent& content) {
    if (content_ && *content_ == content)
        return;
    content_ = content;
    repaintTrayIcon();
}

const QList<int>& TrayIcon::offeredSlotSizes() {
    static const QList<int> sizes{16, 22, 24, 32, 48, 64};
    return sizes;
}

QPixmap TrayIcon::trayPixmap(int side) const {
    return tray_.icon().pixmap(QSize(side, side));
}

QImage TrayIcon::paintedSlot(const QSize& slot) const {
    QImage image(slot, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    tray_.icon().paint(&painter, QRect(QPoint(0, 0), slot));
    return image;
}

void TrayIcon::setAppearance(const StatusItemAppearance& appearance) {
    if (appearance.tooltip != appearance_.tooltip)
        tray_.setToolTip(appearance.tooltip);
    const bool dimmingChanged = !qFuzzyCompare(appearance.opacity, appearance_.opacity);
    appearance_ = appearance;
    if (dimmingChanged)
        repaintTrayIcon();
}

void TrayIcon::setTemplateColor(const QColor& color) {
    followsPalette_ = false;
    if (color == templateColor_)
        return;
    templateColor_ = color;
    repaintTrayIcon();
}

void TrayIcon::repaintTrayIcon() {
    if (!content_)
        return;
    if (slotLost_)
        watchXEmbedSlot();
    ++pixmapCount_;
    // On a panel whose colour is known the template needs no halo to stand out.
    const bool halo = !(followsPalette_ && panelColor_);
    tray_.setIcon(QIcon(new StatusIconEngine(*content_, templateColor_, appearance_.opacity, halo)));
}

void TrayIcon::rebuildMenu() {
    if (builder_)
        installMenu(builder_->buildMenu());
}

bool TrayIcon::menuShown() const {
    // A context menu that the desktop shows over D-Bus is open without being a visible widget:
    // the builder heard it open.
    return (richMenu_ && richMenu_->isVisible()) || (contextMenu_ && contextMenu_->isVisible()) ||
           (builder_ && builder_->isMenuOpen());
}

void TrayIcon::installMenu(std::shared_ptr<MenuModel> model) {
    if (!model)
        return;
    if (menuShown()) {
        // The open menu stays as it is; the new one replaces it once it has closed.
        pendingModel_ = std::move(model);
        return;
    }
    pendingModel_.reset();
    model_ = std::move(model);
    deleteMenu(richMenu_);
    richMenu_ = RichMenuRenderer::render(model_, builder_.data(), imageLoader_);
    QPointer<QMenu> oldContext = contextMenu_;
    contextMenu_ = PlainMenuRenderer::render(model_, builder_.data());
    tray_.setContextMenu(contextMenu_.data());
    deleteMenu(oldContext);
}

void TrayIcon::applyPendingModel() {
    if (pendingModel_ && !menuShown())
        installMenu(std::move(pendingModel_));
}

void TrayIcon::show() {
    wantsShown_ = true;
    checkTrayAvailable();
}

void TrayIcon::checkTrayAvailable() {
    if (!wantsShown_)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!tray_.isVisible()) {
            tray_.show();
            logInfo("UI", QStringLiteral("Status item shown"));
        }
        watchXEmbedSlot();
        if (!slotLost_)
            trayWatch_.stop();
        return;
    }
    if (!loggedNoTray_) {
        loggedNoTray_ = true;
        logInfo("UI", QStringLiteral("System tray unavailable, the status item shows when one appears"));
    }
    if (!trayWatch_.isActive())
        trayWatch_.start();
}

void TrayIcon::popUpRichMenu(const QPoint& position) {
    if (!richMenu_)
        rebuildMenu();
    if (richMenu_)
        richMenu_->popup(position);
}

} // namespace tarnwick::shell

#include "moc_TrayIcon.cpp"
