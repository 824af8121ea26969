#include "dashboard/routemap/media/RouteMapMedia.h"

#include "common/paths/AppPaths.h"

namespace tarnwick::routemap {

QString routeMapMusicPath() {
    return paths::resourceDirectory() + QStringLiteral("/media/RouteMapBGM.m4a");
}

QString routeMapVideoPath() {
    return paths::resourceDirectory() + QStringLiteral("/media/RouteMapBG.mp4");
}

} // namespace tarnwick::routemap
