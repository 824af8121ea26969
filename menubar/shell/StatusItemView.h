#pragma once
// Composes the status item's image: the tray icon, the upload and download speeds, or both.
// Drawn in black only (a template); the tray glue tints and dims it. Main thread only.

#include "menubar/shell/StatusSlotImage.h"

#include <QImage>
#include <QString>

#include <functional>

namespace tarnwick::shell {

class StatusItemView {
public:
    // Receives each new image and the item's width in points.
    using StatusItem = std::function<void(const QImage& image, int width)>;

    static constexpr int kIconSide = 26;
    static constexpr int kSpeedWidth = 48;
    static constexpr int kRightGap = 3;
    static constexpr int kLineHeight = 10;

    // `height` in points (22 in the tray); `icon` is the template icon, drawn 26 by 26 points.
    explicit StatusItemView(QImage icon, int height = 22, qreal devicePixelRatio = 1.0);

    // Sets the receiver and hands it the current image at once (when there is one).
    void setStatusItem(StatusItem statusItem);

    // Which parts are shown: width 26 with the icon, plus 48 with the speeds, 26 when neither.
    void configureDisplay(bool showSpeed, bool showIcon);
    // KiB per second. Ignored while the speeds are hidden; redraws only when a text changes.
    void updateSpeed(qint64 upload, qint64 download);
    // Puts the icon in place; redraws only the first time or after the pixel ratio changed.
    void refreshIcon();
    void setDevicePixelRatio(qreal ratio);

    // "0KB/s" … "1023KB/s", "1.0MB/s" … "99.9MB/s", "100MB/s" … "1024MB/s", "1.0GB/s" …
    static QString formatSpeed(qint64 kibPerSecond);

    int width() const { return width_; }
    int height() const { return height_; }
    bool showsSpeed() const { return speedShown_; }
    bool showsIcon() const { return iconShown_; }
    const QString& uploadText() const { return uploadText_; }
    const QString& downloadText() const { return downloadText_; }
    const QImage& image() const { return image_; }
    // What a tray's square slot shows of the same state (composeStatusSlot draws it).
    StatusSlotContent slotContent() const;
    // How many images were composed so far.
    int renderCount() const { return renderCount_; }

private:
    void renderImage();

    QImage icon_;
    int height_;
    qreal ratio_;
    int width_ = kIconSide;
    bool speedShown_ = false;
    bool iconShown_ = true;
    bool iconPlaced_ = false;
    QString uploadText_ = QStringLiteral("0KB/s");
    QString downloadText_ = QStringLiteral("0KB/s");
    qint64 upload_ = 0;
    qint64 download_ = 0;
    bool dirty_ = true;
    QImage image_;
    int renderCount_ = 0;
    StatusItem statusItem_;
};

} // namespace tarnwick::shell
