/*
 * Renders the glow in three steps at half a pixel per point: a diagonal spectrum gradient, a blur
 * over it, then a diagonal alpha mask that hides the top-left part. The blur works directly on
 * premultiplied 32-bit pixels, running over rows and then columns with one shared scratch buffer.
 * Each step changes the pixels the step before left, so their order matters.
 */
#include "dashboard/identity/view/PrismaticAccentLayer.h"

#include "dashboard/identity/view/IdentityColors.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tarnwick::dashboard::identity {

namespace {

constexpr double kLayerPixelsPerPoint = 0.5;

// One box pass along a line of `count` pixels `stride` apart, channels premultiplied.
void boxLine(quint32* line, int count, int stride, int radius, std::vector<quint32>& scratch) {
    // The line is overwritten as the window moves, so the sums read from this copy of the old
    // values.
    scratch.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        scratch[static_cast<std::size_t>(i)] = line[i * stride];
    // The divisor stays the full window at the edges, where missing pixels add nothing: with
    // radius 1 and a long line of alpha 255, the first pixel becomes (0 + 255 + 255) / 3 = 170.
    const int window = 2 * radius + 1;
    int sums[4] = {0, 0, 0, 0};
    auto add = [&](int index, int sign) {
        if (index < 0 || index >= count)
            return;
        const quint32 p = scratch[static_cast<std::size_t>(index)];
        sums[0] += sign * int((p >> 24) & 0xff);
        sums[1] += sign * int((p >> 16) & 0xff);
        sums[2] += sign * int((p >> 8) & 0xff);
        sums[3] += sign * int(p & 0xff);
    };
    for (int i = -radius; i <= radius; ++i)
        add(i, 1);
    for (int i = 0; i < count; ++i) {
        // Rounding down all four channels by the same divisor keeps each colour at or below its
        // alpha, as premultiplied pixels need.
        const quint32 a = quint32(sums[0] / window);
        const quint32 r = quint32(sums[1] / window);
        const quint32 g = quint32(sums[2] / window);
        const quint32 b = quint32(sums[3] / window);
        line[i * stride] = (a << 24) | (r << 16) | (g << 8) | b;
        add(i - radius, -1);
        add(i + radius + 1, 1);
    }
}

} // namespace

void blurImage(QImage& image, int radius) {
    if (radius < 1 || image.isNull())
        return;
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three passes of a box half the radius wide come close to a Gaussian.
    const int box = std::max(1, radius / 2);
    const int width = image.width();
    const int height = image.height();
    std::vector<quint32> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            boxLine(reinterpret_cast<quint32*>(image.scanLine(y)), width, 1, box, scratch);
        quint32* bits = reinterpret_cast<quint32*>(image.bits());
        const int stride = static_cast<int>(image.bytesPerLine() / 4);
        for (int x = 0; x < width; ++x)
            boxLine(bits + x, height, stride, box, scratch);
    }
}

QImage renderPrismaticLayer(QSize size, double devicePixelRatio) {
    // Blurred and masked, the layer holds nothing finer than its blur: half a pixel per point
    // is enough at any screen's ratio, and the card scales it up smoothly.
    (void)devicePixelRatio;
    const double ratio = kLayerPixelsPerPoint;
    const QSize pixels(static_cast<int>(std::ceil(size.width() * ratio)),
                       static_cast<int>(std::ceil(size.height() * ratio)));
    if (pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const QPointF topLeading(0, 0);
    const QPointF bottomTrailing(pixels.width(), pixels.height());
    {
        // The block ends this painter before blurImage writes to the pixels.
        QPainter painter(&image);
        QLinearGradient band(topLeading, bottomTrailing);
        QList<QColor> stops{Qt::transparent, Qt::transparent};
        stops += spectrumColors();
        stops << Qt::transparent << Qt::transparent;
        for (qsizetype i = 0; i < stops.size(); ++i)
            band.setColorAt(double(i) / double(stops.size() - 1), stops[i]);
        painter.fillRect(image.rect(), band);
    }
    // 15 points at half a pixel each make 7.5, rounded to 8; blurImage turns that into a box
    // radius of 4, a window of 9 pixels.
    blurImage(image, static_cast<int>(std::lround(kPrismaticBlurRadius * ratio)));
    {
        QPainter painter(&image);
        // Scales the blurred pixels by the mask's alpha: nothing is left up to 35 % of the
        // diagonal, about 0.70 at 65 %, all of it at the end corner.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient mask(topLeading, bottomTrailing);
        mask.setColorAt(0.0, QColor(255, 255, 255, 0));
        mask.setColorAt(0.35, QColor(255, 255, 255, 0));
        mask.setColorAt(0.65, QColor(255, 255, 255, 179));
        mask.setColorAt(1.0, QColor(255, 255, 255, 255));
        painter.fillRect(image.rect(), mask);
    }
    // With a ratio of 0.5, 150 pixels count as 300 points when the image is drawn.
    image.setDevicePixelRatio(ratio);
    return image;
}

} // namespace tarnwick::dashboard::identity
