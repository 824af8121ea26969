/*
 * The setters record what changed and mark the image dirty; renderImage composes only when that
 * mark is set, so repeating a call with the same values draws nothing. Each composed image is kept
 * and passed to the receiver together with the width. Layout is in points, and the pixel ratio
 * only decides how many pixels the image gets.
 */
#include "menubar/shell/StatusItemView.h"

#include "common/bytes/ByteCountText.h"

#include <QFont>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace tarnwick::shell {

StatusItemView::StatusItemView(QImage icon, int height, qreal devicePixelRatio)
    : icon_(std::move(icon))
    , height_(height)
    , ratio_(devicePixelRatio > 0 ? devicePixelRatio : 1.0) {
    // Composes the first image before a receiver exists; setStatusItem delivers it later.
    refreshIcon();
}

void StatusItemView::setStatusItem(StatusItem statusItem) {
    statusItem_ = std::move(statusItem);
    if (statusItem_ && !image_.isNull())
        statusItem_(image_, width_);
}

void StatusItemView::configureDisplay(bool showSpeed, bool showIcon) {
    int width = (showIcon ? kIconSide : 0) + (showSpeed ? kSpeedWidth : 0);
    // With both parts off the image is blank but keeps the icon's width.
    if (width == 0)
        width = kIconSide;
    if (showSpeed != speedShown_ || showIcon != iconShown_ || width != width_) {
        speedShown_ = showSpeed;
        iconShown_ = showIcon;
        width_ = width;
        dirty_ = true;
    }
    renderImage();
}

void StatusItemView::updateSpeed(qint64 upload, qint64 download) {
    if (!speedShown_)
        return;
    QString up = formatSpeed(upload);
    QString down = formatSpeed(download);
    // The tray slot shows compact texts made from the raw figures, so a change there counts even
    // if the long texts stay the same. When neither changes, the old figures are kept and
    // slotContent stays equal.
    const bool compactSame = bytes::compactSpeedText(upload) == bytes::compactSpeedText(upload_) &&
                             bytes::compactSpeedText(download) == bytes::compactSpeedText(download_);
    if (up == uploadText_ && down == downloadText_ && compactSame)
        return;
    upload_ = upload;
    download_ = download;
    uploadText_ = std::move(up);
    downloadText_ = std::move(down);
    dirty_ = true;
    renderImage();
}

void StatusItemView::refreshIcon() {
    if (!iconPlaced_) {
        iconPlaced_ = true;
        dirty_ = true;
    }
    renderImage();
}

void StatusItemView::setDevicePixelRatio(qreal ratio) {
    if (ratio <= 0 || qFuzzyCompare(ratio, ratio_))
        return;
    ratio_ = ratio;
    dirty_ = true;
    renderImage();
}

StatusSlotContent StatusItemView::slotContent() const {
    return {icon_, iconShown_, speedShown_, upload_, download_};
}

QString StatusItemView::formatSpeed(qint64 kibPerSecond) {
    return bytes::statusSpeedText(kibPerSecond);
}

void StatusItemView::renderImage() {
    // With no positive size the dirty mark stays set.
    if (!dirty_ || width_ <= 0 || height_ <= 0)
        return;
    dirty_ = false;

    // At ratio 1.5 an item of 26 by 22 points gets 39 by 33 pixels.
    const QSize pixels(static_cast<int>(std::lround(width_ * ratio_)),
                       static_cast<int>(std::lround(height_ * ratio_)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio_);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        qreal x0 = 0;
        if (iconShown_ && iconPlaced_) {
            // At height 22 the offset is -2: the icon is centred and its box reaches 2 points past
            // the top and bottom.
            if (!icon_.isNull())
                painter.drawImage(QRectF(0, (height_ - kIconSide) / 2.0, kIconSide, kIconSide), icon_);
            x0 = kIconSide; // kept even without artwork, so the item keeps its width
        }
        if (speedShown_) {
            QFont font = QGuiApplication::font();
            font.setPixelSize(9);
            font.setWeight(QFont::Normal);
            font.setStyleHint(QFont::SansSerif);
            painter.setFont(font);
            painter.setPen(Qt::black);
            // With icon and speeds, 74 - 26 - 3 leaves 45 points for the text.
            const qreal textWidth = width_ - x0 - kRightGap;
            // Upper line 11 points above the bottom edge, lower line 1 point above it.
            const QRectF upper(x0, height_ - 11 - kLineHeight, textWidth, kLineHeight);
            // At height 22 the upper line covers 1 to 11 and the lower 11 to 21, so they touch
            // without overlapping.
            const QRectF lower(x0, height_ - 1 - kLineHeight, textWidth, kLineHeight);
            painter.drawText(upper, Qt::AlignRight | Qt::AlignVCenter, uploadText_);
            painter.drawText(lower, Qt::AlignRight | Qt::AlignVCenter, downloadText_);
        }
    }
    image_ = std::move(image);
    ++renderCount_;
    if (statusItem_)
        statusItem_(image_, width_);
}

} // namespace tarnwick::shell
