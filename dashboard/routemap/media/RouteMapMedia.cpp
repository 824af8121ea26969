/*
 * Looks up the map's music and video by fixed relative name, turning a missing resource into an
 * empty string.
 */
#include "dashboard/routemap/media/RouteMapMedia.h"

#include "common/paths/AppPaths.h"

namespace tarnwick::routemap {

QString routeMapMusicPath() {
    return paths::findResource(QStringLiteral("media/RouteMapBGM.m4a")).value_or(QString());
}

QString routeMapVideoPath() {
    return paths::findResource(QStringLiteral("media/RouteMapBG.mp4")).value_or(QString());
}

} // namespace tarnwick::routemap
