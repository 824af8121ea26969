/*
 * Two hashes share the group name as key: addresses, filled by updateIconURLs, and images, filled
 * by icon(). A request is answered from the images first, then by loading the recorded address, so
 * a group's address must be recorded before its icon can load.
 */
#include "dashboard/shell/ProxyIconCache.h"

#include <QPointer>

namespace tarnwick::dashboard {

ProxyIconCache::ProxyIconCache(ImageLoader& loader, QObject* parent)
    : QObject(parent)
    , loader_(loader) {}

void ProxyIconCache::updateIconURLs(const QList<GroupIconSource>& groups) {
    for (const GroupIconSource& group : groups) {
        if (group.icon && !group.icon->isEmpty())
            iconURLs_.insert(group.name, *group.icon);
    }
}

std::optional<QString> ProxyIconCache::iconURL(const QString& groupName) const {
    const auto found = iconURLs_.constFind(groupName);
    if (found == iconURLs_.cend())
        return std::nullopt;
    return *found;
}

// The name is taken by value so that the coroutine still owns it after the wait.
QCoro::Task<std::optional<QImage>> ProxyIconCache::icon(QString groupName) {
    if (const auto loaded = loadedIcons_.constFind(groupName); loaded != loadedIcons_.cend())
        co_return std::optional<QImage>(*loaded);
    const QString url = iconURLs_.value(groupName);
    if (url.isEmpty())
        co_return std::nullopt;
    // The cache may be destroyed during the load; members are touched afterwards only if this is
    // still set.
    QPointer<ProxyIconCache> self(this);
    auto loading = loader_.loadImage(url);
    const std::optional<QImage> image = co_await std::move(loading);
    if (!self)
        co_return std::nullopt;
    // A failed load is not kept, so the next request tries again.
    if (image)
        self->loadedIcons_.insert(groupName, *image);
    co_return std::optional<QImage>(image);
}

} // namespace tarnwick::dashboard

#include "moc_ProxyIconCache.cpp"
