/*
 * Loads an image for a menu view, scales it and delivers it only if the view still exists after
 * the wait.
 */
#include "menubar/desktop/GroupIconTask.h"

#include <cmath>

namespace tarnwick {

namespace {

constexpr int kMenuIconPoints = 16;

} // namespace

QImage scaleToMenuIcon(const QImage& image, qreal devicePixelRatio) {
    // A zero or negative ratio counts as 1.
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    // A ratio of 1.5 gives 24 pixels, which setDevicePixelRatio below makes 16 points again.
    const int pixels = static_cast<int>(std::lround(kMenuIconPoints * ratio));
    QImage scaled = image.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    return scaled;
}

QCoro::Task<void> loadGroupIcon(QPointer<QObject> view, QString iconURL, ImageLoader& loader,
                                qreal devicePixelRatio) {
    if (!view || !qobject_cast<GroupIconView*>(view.data()))
        co_return;
    auto loading = loader.loadImage(iconURL);
    const std::optional<QImage> image = co_await std::move(loading);
    // A failed load leaves the view's present icon in place.
    if (!image)
        co_return;
    const QImage icon = scaleToMenuIcon(*image, devicePixelRatio);
    // The menu may have been rebuilt while the image loaded.
    if (!view)
        co_return;
    if (auto* target = qobject_cast<GroupIconView*>(view.data()))
        target->updateIcon(icon);
}

} // namespace tarnwick
