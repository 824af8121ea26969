/*
 * Paints the moving layer of the map. rebuild() turns the route data and the view into a plan of
 * rings and flights, and paint() works out from the clock where each one stands at that moment, so
 * nothing has to be advanced between frames and a late frame does not delay a flight. Airplanes
 * are copied from pictures that were tinted and turned beforehand and are kept in a cache. The
 * ticker paints nothing itself: it only emits frameDue().
 */
#include "dashboard/routemap/view/AirplaneOverlay.h"

#include <QPainter>
#include <QPointer>

#include <cmath>

namespace tarnwick::routemap {

namespace {

QPainterPath makeGlyph() {
    // Our own airplane silhouette, nose up in a 16 × 16 box (a path: the map draws many of them).
    QPainterPath up;
    up.moveTo(8, 1.5);
    up.cubicTo(8.7, 1.5, 9, 2.3, 9, 3);
    up.lineTo(9, 6);
    up.lineTo(14, 9);
    up.lineTo(14, 10.5);
    up.lineTo(9, 9);
    up.lineTo(9, 12);
    up.lineTo(10.5, 13.2);
    up.lineTo(10.5, 14.5);
    up.lineTo(8, 13.7);
    up.lineTo(5.5, 14.5);
    up.lineTo(5.5, 13.2);
    up.lineTo(7, 12);
    up.lineTo(7, 9);
    up.lineTo(2, 10.5);
    up.lineTo(2, 9);
    up.lineTo(7, 6);
    up.lineTo(7, 3);
    up.cubicTo(7, 2.3, 7.3, 1.5, 8, 1.5);
    up.closeSubpath();
    // The step written last applies first: the box's centre (8, 8) moves to the origin, then the
    // quarter turn brings the nose from (0, −6.5) to (6.5, 0), which is east.
    QTransform toEast;
    toEast.rotate(90);
    toEast.translate(-8, -8);
    return toEast.map(up);
}

} // namespace

const QPainterPath& airplaneGlyph() {
    static const QPainterPath glyph = makeGlyph();
    return glyph;
}

QColor airplaneTint(const ThemeColorSet& placeColour, bool darkAppearance) {
    if (darkAppearance)
        return themeColor(SystemColor::lightGray).light;
    const QColor c = placeColour.light;
    return QColor::fromRgbF(c.redF() * 0.9f, c.greenF() * 0.9f, c.blueF() * 0.9f, c.alphaF());
}

QImage airplaneImage(const QColor& tint, double size, bool darkAppearance, qreal devicePixelRatio) {
    // Rounded up and at least 1, so a tiny size still gives a valid image: 10.5 points at ratio
    // 1.5 make 15.75 and thus 16 pixels.
    const int pixels = std::max(1, int(std::ceil(size * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = size, cx = w / 2, cy = w / 2;
    if (darkAppearance) {
        const auto light = [&](QPointF at, QColor colour) {
            QColor glow = colour;
            glow.setAlphaF(0.5f);
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(at, 3, 3);
            p.setBrush(colour);
            p.drawEllipse(at, 1.2, 1.2);
        };
        light({cx, cy + 0.32 * w}, themeColor(SystemColor::red).dark);
        light({cx, cy - 0.32 * w}, themeColor(SystemColor::green).dark);
        light({cx - 0.45 * w, cy}, Qt::white);
    }
    // The glyph at 13 points fills the square, as the symbol does at that size.
    p.translate(cx, cy);
    p.scale(w / 16.0, w / 16.0);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawPath(airplaneGlyph());
    return image;
}

AirplaneOverlay::AirplaneOverlay(async::Clock& clock, QObject* parent)
    : QObject(parent)
    , clock_(clock) {}

double AirplaneOverlay::clockSeconds() const {
    return std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
}

void AirplaneOverlay::rebuild(const RouteMapData& data, QSizeF size, double zoom, QPointF offset) {
    plan_ = planAirplanes(data, size, zoom, offset);
    rebuiltAt_ = clockSeconds();
}

void AirplaneOverlay::clear() {
    plan_ = AirplanePlan{};
}

const QImage& AirplaneOverlay::sprite(const QColor& tint, bool dark, qreal devicePixelRatio, int turn) {
    // The key packs the tint into the upper 32 bits, the turn from bit 23, the appearance into bit
    // 22 and the size, in sixteenths of a device pixel, into the 22 bits below. The 72 possible
    // turns need 7 bits, so the fields do not overlap. A size of 20 points at ratio 2 is stored as
    // 640.
    const quint64 sizeCode = quint64(std::lround(plan_.airplaneSize * devicePixelRatio * 16)) & 0x3FFFFF;
    const quint64 key =
        (quint64(tint.rgba()) << 32) | (quint64(turn) << 23) | (quint64(dark) << 22) | sizeCode;
    auto found = sprites_.find(key);
    if (found != sprites_.end())
        return *found;
    // Clearing or inserting can invalidate references returned earlier, so a caller must finish
    // with one picture before asking for the next, as paint() does.
    if (sprites_.size() > 4096)
        sprites_.clear();
    // Turned once here, so a frame only copies pictures: rotating 400 of them on every frame costs
    // several times as much.
    const QImage upright = airplaneImage(tint, plan_.airplaneSize, dark, devicePixelRatio);
    // A square turned by 45 degrees is √2 times as wide, so a picture of this side holds the
    // airplane at every turn: 20 points need about 28.3.
    const double side = plan_.airplaneSize * std::sqrt(2.0);
    const int pixels = int(std::ceil(side * devicePixelRatio));
    QImage turned(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    turned.setDevicePixelRatio(devicePixelRatio);
    turned.fill(Qt::transparent);
    QPainter p(&turned);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(side / 2, side / 2);
    p.rotate(turn * kTurnStep);
    const double half = plan_.airplaneSize / 2;
    p.drawImage(QRectF(-half, -half, plan_.airplaneSize, plan_.airplaneSize), upright);
    // Painting must end before the image goes into the cache, because a QImage cannot be shared
    // while a painter is active on it.
    p.end();
    return *sprites_.insert(key, turned);
}

void AirplaneOverlay::paint(QPainter& painter, bool darkAppearance, qreal devicePixelRatio) {
    if (plan_.isEmpty())
        return;
    const double now = clockSeconds();
    // Rings count from the last rebuild, flights below from the clock itself. That is why a
    // rebuild restarts the rings but leaves the airplanes where they are.
    const PulseState pulse = pulseAt(now - rebuiltAt_);
    // Must match half the side used in sprite(), or the airplanes would sit beside their routes.
    const double halfSide = plan_.airplaneSize * std::sqrt(2.0) / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& item : plan_.items) {
        if (const auto* ring = std::get_if<PulseRing>(&item)) {
            const QColor stroke = ring->color.color(darkAppearance);
            QColor fill = stroke;
            fill.setAlphaF(fill.alphaF() * 0.3f);
            painter.setOpacity(pulse.opacity);
            painter.setPen(QPen(stroke, ring->lineWidth * pulse.scale));
            painter.setBrush(fill);
            const double r = ring->radius * pulse.scale;
            painter.drawEllipse(ring->centre, r, r);
            painter.setOpacity(1);
            continue;
        }
        const Flight& flight = std::get<Flight>(item);
        const FlightPosition at = positionAt(flight, now);
        const int turns = int(360 / kTurnStep);
        // Rounded to the nearest step and wrapped into 0 to 71: −47 degrees gives −9 and then 63,
        // the picture for 315 degrees, and 358 degrees gives 72 and then 0.
        const int turn = ((int(std::lround(at.angleDegrees / kTurnStep)) % turns) + turns) % turns;
        const QImage& image =
            sprite(airplaneTint(flight.color, darkAppearance), darkAppearance, devicePixelRatio, turn);
        painter.drawImage(QPointF(at.point.x() - halfSide, at.point.y() - halfSide), image);
    }
    painter.restore();
}

void AirplaneOverlay::setAnimating(bool on) {
    if (on == ticker_.isActive())
        return;
    if (!on) {
        ticker_.cancel();
        return;
    }
    ticker_.replace([this](async::CancellationToken token) { return tick(token); });
}

// The overlay can be destroyed during the sleep or by a listener of frameDue(). The loop therefore
// keeps the clock in a local reference and touches the object only after self has proved to be
// alive.
QCoro::Task<void> AirplaneOverlay::tick(async::CancellationToken token) {
    QPointer<AirplaneOverlay> self = this;
    async::Clock& clock = clock_;
    for (;;) {
        co_await clock.sleepFor(frameInterval, token);
        if (token.isCancelled() || !self)
            co_return;
        Q_EMIT self->frameDue();
    }
}

} // namespace tarnwick::routemap

#include "moc_AirplaneOverlay.cpp"
