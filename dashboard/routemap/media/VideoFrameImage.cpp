/*
 * Maps a decoded frame into memory and turns it into an image that outlives the mapping. Four
 * 4:2:0 YUV layouts are reduced to one set of plane pointers, strides and steps, so a single loop
 * converts them; other formats are copied when QImage has a matching one. A failure gives a null
 * image.
 */
#include "dashboard/routemap/media/VideoFrameImage.h"

#include <QVideoFrameFormat>

#include <algorithm>

namespace tarnwick::routemap {

namespace {

// Limited-range YCbCr to RGB, coefficients in 1/1024.
struct YuvMatrix {
    // Green subtracts both chroma terms, so gu and gv are stored as positive numbers.
    int rv, gu, gv, bu;
};

constexpr YuvMatrix kBt601{1634, 401, 832, 2066};
constexpr YuvMatrix kBt709{1836, 218, 546, 2163};

inline uchar clamped(int value) {
    return uchar(std::clamp(value, 0, 255));
}

// Adding 512 rounds to nearest before the shift by 10. For y 235 and u, v 128: c = 219 * 1192 =
// 261048, and (261048 + 512) >> 10 = 255 in all three channels. Other inputs can leave 0 to 255,
// hence the clamp.
inline QRgb rgbOf(int y, int u, int v, const YuvMatrix& m) {
    const int c = (y - 16) * 1192; // 255/219 in 1/1024
    const int d = u - 128;
    const int e = v - 128;
    return qRgb(clamped((c + m.rv * e + 512) >> 10), clamped((c - m.gu * d - m.gv * e + 512) >> 10),
                clamped((c + m.bu * d + 512) >> 10));
}

// The frame is mapped; chroma planes are half the size in both directions.
QImage fromYuv420(const QVideoFrame& frame, const YuvMatrix& m) {
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    const int width = frame.width();
    const int height = frame.height();
    const bool semiPlanar =
        format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
    if (frame.planeCount() < (semiPlanar ? 2 : 3))
        return {};
    const uchar* yPlane = frame.bits(0);
    const int yStride = frame.bytesPerLine(0);
    const uchar* uPlane = frame.bits(1);
    const uchar* vPlane = semiPlanar ? frame.bits(1) : frame.bits(2);
    int uStride = frame.bytesPerLine(1);
    int vStride = semiPlanar ? uStride : frame.bytesPerLine(2);
    int uStep = 1;
    int vStep = 1;
    // YV12 stores the V plane before the U plane.
    if (format == QVideoFrameFormat::Format_YV12) {
        std::swap(uPlane, vPlane);
        std::swap(uStride, vStride);
    } else if (format == QVideoFrameFormat::Format_NV12) {
        // U and V bytes alternate in one plane, so a step of 2 stays within one component.
        vPlane = uPlane + 1;
        uStep = vStep = 2;
    } else if (format == QVideoFrameFormat::Format_NV21) {
        uPlane = vPlane + 1;
        uStep = vStep = 2;
    }
    // Odd widths round up: 5 pixels need 3 chroma samples, which is 6 bytes when interleaved.
    if (!yPlane || !uPlane || !vPlane || yStride < width || uStride < (width + 1) / 2 * uStep)
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    for (int row = 0; row < height; ++row) {
        // Rows can be padded, so offsets use the stride, not the width. Two rows share one chroma
        // row.
        const uchar* y = yPlane + qsizetype(row) * yStride;
        const uchar* u = uPlane + qsizetype(row / 2) * uStride;
        const uchar* v = vPlane + qsizetype(row / 2) * vStride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int column = 0; column < width; ++column) {
            const int half = column / 2;
            out[column] = rgbOf(y[column], u[half * uStep], v[half * vStep], m);
        }
    }
    return image;
}

} // namespace

QImage videoFrameImage(const QVideoFrame& source) {
    if (!source.isValid())
        return {};
    // map() is not const, so it is called on a copy, which shares the frame's data.
    QVideoFrame frame = source;
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    QImage image;
    const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
    switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21: {
        // Any colour space other than BT.709, an undefined one included, uses the BT.601 numbers.
        const bool bt709 = frame.surfaceFormat().colorSpace() == QVideoFrameFormat::ColorSpace_BT709;
        image = fromYuv420(frame, bt709 ? kBt709 : kBt601);
        break;
    }
    default: {
        const QImage::Format rgb = QVideoFrameFormat::imageFormatFromPixelFormat(format);
        // The inner QImage only wraps the mapped bytes, so the deep copy must be made before
        // unmap().
        if (rgb != QImage::Format_Invalid && frame.bits(0))
            image = QImage(frame.bits(0), frame.width(), frame.height(), frame.bytesPerLine(0), rgb).copy();
        break;
    }
    }
    frame.unmap();
    return image;
}

} // namespace tarnwick::routemap
