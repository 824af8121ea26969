/*
 * Serves icons by group name from memory and fetches missing ones through a coroutine. A name's
 * first request returns the fallback, and a later image is stored before iconArrived tells
 * listeners to ask again. The badge is drawn separately and shares no state with this.
 */
#include "dashboard/shell/tables/GroupIcons.h"

#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/ProxyIconCache.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

namespace tarnwick::dashboard {

namespace {

// Parameters are taken by value so they live in the coroutine's frame across the suspension.
QCoro::Task<void> lookUp(QPointer<GroupIcons> owner, ProxyIconCache* cache, QString name,
                         std::function<void(const QString&, const QImage&)> deliver) {
    auto asking = cache->icon(name);
    const std::optional<QImage> image = co_await std::move(asking);
    // The owner may be destroyed during the wait; a failed look-up delivers nothing.
    if (!owner || !image || image->isNull())
        co_return;
    deliver(name, *image);
}

} // namespace

GroupIcons::GroupIcons(ProxyIconCache* cache, QObject* parent)
    : QObject(parent)
    , cache_(cache) {}

QIcon GroupIcons::icon(const QString& groupName, const QIcon& fallback) {
    if (const auto it = loaded_.constFind(groupName); it != loaded_.constEnd())
        return *it;
    if (cache_ && !groupName.isEmpty() && !requested_.contains(groupName)) {
        // Marked before the look-up and never unmarked, so a failed name keeps its fallback
        // without a retry.
        requested_.insert(groupName);
        QPointer<GroupIcons> self(this);
        lookUp(self, cache_, groupName, [self](const QString& name, const QImage& image) {
            if (!self)
                return;
            self->loaded_.insert(name, QIcon(QPixmap::fromImage(image)));
            Q_EMIT self->iconArrived(name);
        });
    }
    return fallback;
}

const QIcon& groupBadgeIcon() {
    static const QIcon icon = [] {
        QIcon made;
        for (int scale : {1, 2}) {
            // At scale 2 this is 32 by 32 pixels, still painted in 16 by 16 logical units.
            QPixmap pixmap(16 * scale, 16 * scale);
            pixmap.setDevicePixelRatio(scale);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            builtin::drawBadge(painter, NamedColor::blue, QStringLiteral("arrow.trianglehead.merge"),
                               QRectF(0, 0, 16, 16), 4);
            painter.end();
            made.addPixmap(pixmap);
        }
        return made;
    }();
    return icon;
}

} // namespace tarnwick::dashboard

#include "moc_GroupIcons.cpp"
