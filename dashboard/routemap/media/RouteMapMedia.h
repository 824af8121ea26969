#pragma once
// Where the route map's media lie: fixed names under "media" in the resource folders.

#include <QString>

namespace tarnwick::routemap {

// "media/RouteMapBGM.m4a" of the first resource folder that has it; empty when none has.
QString routeMapMusicPath();
// "media/RouteMapBG.mp4" likewise.
QString routeMapVideoPath();

} // namespace tarnwick::routemap
