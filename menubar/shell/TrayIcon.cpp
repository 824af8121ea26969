#include "menubar/shell/TrayIcon.h"

#include "menubar/services/Logger.h"
#include "menubar/shell/PlainMenuRenderer.h"
#include "menubar/shell/RichMenuRenderer.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace tarnwick::shell {

namespace {

constexpr std::chrono::seconds kTrayWatchInterval{5};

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
    if (followsPalette_ && watched == QCoreApplication::instance() &&
        event->type() == QEvent::ApplicationPaletteChange) {
        const QColor color = defaultTemplateColor();
        if (color != templateColor_) {
            templateColor_ = color;
            repaintTrayIcon();
        }
    }
    return QObject::eventFilter(watched, event);
}

TrayIcon::~TrayIcon() {
    tray_.setContextMenu(nullptr);
    delete richMenu_.data();
    delete contextMenu_.data();
}

void TrayIcon::setImage(const QImage& image, int) {
    image_ = image;
    repaintTrayIcon();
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
    if (image_.isNull())
        return;
    // Worked on in device pixels; the ratio is put back at the end.
    QImage source = image_.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    source.setDevicePixelRatio(1.0);
    const auto tint = [&](const QColor& color) {
        QImage tinted(source.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter painter(&tinted);
            painter.setOpacity(appearance_.opacity);
            painter.drawImage(QPoint(0, 0), source);
            painter.setOpacity(1.0);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(tinted.rect(), color);
        }
        return tinted;
    };
    const QImage glyph = tint(templateColor_);
    const QImage halo = tint(haloColorFor(templateColor_));
    // The halo: the template grown by one device pixel each way, under the template itself.
    QImage composed(source.size(), QImage::Format_ARGB32_Premultiplied);
    composed.fill(Qt::transparent);
    {
        QPainter painter(&composed);
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx != 0 || dy != 0)
                    painter.drawImage(QPoint(dx, dy), halo);
            }
        }
        painter.drawImage(QPoint(0, 0), glyph);
    }
    composed.setDevicePixelRatio(image_.devicePixelRatio());
    pixmap_ = QPixmap::fromImage(composed);
    ++pixmapCount_;
    tray_.setIcon(QIcon(pixmap_));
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
        trayWatch_.stop();
        if (!tray_.isVisible()) {
            tray_.show();
            logInfo("UI", QStringLiteral("Status item shown"));
        }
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
