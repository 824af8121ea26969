#include "menubar/shell/TrayIcon.h"

#include "menubar/services/Logger.h"
#include "menubar/shell/PlainMenuRenderer.h"
#include "menubar/shell/RichMenuRenderer.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

namespace tarnwick::shell {

namespace {

constexpr std::chrono::seconds kTrayWatchInterval{5};

QColor defaultTemplateColor() {
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive))
        return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    return Qt::white;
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
    if (color == templateColor_)
        return;
    templateColor_ = color;
    repaintTrayIcon();
}

void TrayIcon::repaintTrayIcon() {
    if (image_.isNull())
        return;
    QImage tinted(image_.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.setDevicePixelRatio(image_.devicePixelRatio());
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.setOpacity(appearance_.opacity);
        painter.drawImage(QPoint(0, 0), image_);
        painter.setOpacity(1.0);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRect(QPoint(0, 0), image_.size()), templateColor_);
    }
    pixmap_ = QPixmap::fromImage(tinted);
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
