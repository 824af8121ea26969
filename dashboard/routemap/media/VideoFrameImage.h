#pragma once
// A decoded video frame as an image, converted on the CPU. QVideoFrame::toImage converts through
// a GPU context, which on a desktop without a GPU driver loads a software OpenGL stack of some
// 65 MB for a decorative background; the clip's frames are plain YUV or RGB in memory.

#include <QImage>
#include <QVideoFrame>

namespace tarnwick::routemap {

// The frame as an RGB32 (or ARGB32) image; a null image for a frame that cannot be mapped into
// memory or whose pixel format is not one of the planar or semi-planar 4:2:0 YUV formats or an
// RGB format QImage knows.
QImage videoFrameImage(const QVideoFrame& frame);

} // namespace tarnwick::routemap
