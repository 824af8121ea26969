#pragma once
// Where the route map's media lie: fixed names in the installed resource folder's "media".

#include <QString>

namespace tarnwick::routemap {

// "<resources>/media/RouteMapBGM.m4a".
QString routeMapMusicPath();
// "<resources>/media/RouteMapBG.mp4".
QString routeMapVideoPath();

} // namespace tarnwick::routemap
