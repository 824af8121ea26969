#pragma once
// The card's glow: a twelve-stop spectrum band, blurred, faded in towards the bottom-trailing
// corner. Drawn once per size into an image that the card adds onto its colours.

#include <QImage>
#include <QSize>

namespace tarnwick::dashboard::identity {

inline constexpr double kPrismaticBlurRadius = 15;
inline constexpr double kPrismaticOpacity = 0.55;

// The layer (premultiplied) for a rectangle of `size` points; smooth enough to be drawn scaled, so
// it is made at a low resolution whatever `devicePixelRatio` is (its own ratio says which).
QImage renderPrismaticLayer(QSize size, double devicePixelRatio);

// Our blur: three box passes each way (about a Gaussian of `radius` pixels); pixels beyond the
// edges count as transparent, so the band's edges soften too.
void blurImage(QImage& image, int radius);

} // namespace tarnwick::dashboard::identity
