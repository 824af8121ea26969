/*
 * Draws the route map in layers, from the bottom up: land, ocean and country names, route lines,
 * node names, the user's own node, the decorative airplanes and the animated overlay. Changes of
 * data, view, theme and size come in through setters, signals and events, which drop or rebuild
 * what depends on them, and paintEvent() draws from the state it then finds. The costly results
 * are cached: country shapes, the land as a picture, route curves, fonts and laid-out texts. Each
 * cache has its own rule for going stale, so a new input to the drawing must also reach the right
 * one.
 */
#include "dashboard/routemap/view/GeoMapCanvasView.h"

#include "dashboard/routemap/CountryColors.h"
#include "dashboard/routemap/MapNames.h"
#include "dashboard/routemap/RouteLines.h"
#include "dashboard/routemap/view/AirplaneOverlay.h"
#include "dashboard/routemap/view/MapInteractionView.h"
#include "dashboard/shell/StateWidgets.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace tarnwick::routemap {

namespace {

// Multiplies the alpha the colour already has instead of replacing it: a colour at 0.5 with a
// factor of 0.08 ends at 0.04.
QColor withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QPen outlinePen(const QColor& colour, double width) {
    QPen pen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    pen.setMiterLimit(10);
    return pen;
}

// Blurs a premultiplied image in place with three box passes each way.
void boxBlur(QImage& image, int radius) {
    if (radius < 1)
        return;
    const int w = image.width(), h = image.height();
    // Holds a copy of the row or column being blurred, so the sums read the old values while the
    // pixels are overwritten.
    QList<quint32> line(std::max(w, h));
    const auto pass = [&](bool horizontal) {
        const int outer = horizontal ? h : w, inner = horizontal ? w : h;
        for (int o = 0; o < outer; ++o) {
            auto pixel = [&](int i) -> QRgb& {
                return horizontal ? reinterpret_cast<QRgb*>(image.scanLine(o))[i]
                                  : reinterpret_cast<QRgb*>(image.scanLine(i))[o];
            };
            for (int i = 0; i < inner; ++i)
                line[i] = pixel(i);
            int sum[4] = {0, 0, 0, 0};
            const int window = 2 * radius + 1;
            // A running sum: one pixel enters and one leaves per step, so the cost does not grow
            // with the radius. With radius 2 the loop starts at −3 to gather pixels 0 and 1 before
            // the first write, where pixel 2 joins. Pixels beyond the edge count as transparent,
            // because the sum is still divided by the full window of 5.
            for (int i = -radius - 1; i < inner; ++i) {
                const int add = i + radius, drop = i - radius - 1;
                if (add >= 0 && add < inner) {
                    const QRgb c = line[add];
                    sum[0] += qAlpha(c), sum[1] += qRed(c), sum[2] += qGreen(c), sum[3] += qBlue(c);
                }
                if (drop >= 0) {
                    const QRgb c = line[drop];
                    sum[0] -= qAlpha(c), sum[1] -= qRed(c), sum[2] -= qGreen(c), sum[3] -= qBlue(c);
                }
                if (i >= 0)
                    pixel(i) = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            }
        }
    };
    // Repeated box filters come close to a Gaussian blur, without the square look of a single
    // pass.
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
}

// The neon glow: the outline drawn with a one-pixel line at a quarter of the size, blurred and
// laid under the sharp line. Wide round-joined strokes over the whole world cost seconds; thin
// cosmetic lines and a blur cost milliseconds.
void paintGlow(QPainter& painter, const QPainterPath& outline, const QColor& glow) {
    const QRect device = painter.viewport();
    const qreal scale = 0.25;
    // A side under 4 pixels would round down to 0 and give a null image that cannot be painted on,
    // hence the minimum of 1.
    QImage small(std::max(1, int(device.width() * scale)), std::max(1, int(device.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    {
        // The enclosing block ends this painter before boxBlur() writes to the pixels directly.
        QPainter p(&small);
        p.setRenderHint(QPainter::Antialiasing);
        // The map's transform applies first and the quarter scale second, so device pixel 400
        // lands at 100 in the small picture.
        p.setTransform(painter.deviceTransform() * QTransform::fromScale(scale, scale));
        QPen pen(glow, 1);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.drawPath(outline);
    }
    boxBlur(small, 2);
    painter.save();
    painter.resetTransform();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(device), small);
    painter.restore();
}

// Thin lines (up to 1.5 points) go through the cosmetic line painter, many times faster than the
// general stroker on a world of outlines; at these widths the joins do not show.
QPen borderPen(const QColor& colour, double width, qreal devicePixelRatio) {
    const double device = width * devicePixelRatio;
    if (device > 1.5)
        return outlinePen(colour, width);
    // The cosmetic pen is held to one device pixel: a border of 0.7 at ratio 2 measures 1.4 and is
    // drawn as 1, while a border of 1 at ratio 2 measures 2 and has already gone to the general
    // stroker.
    QPen pen = outlinePen(colour, std::min(device, 1.0));
    pen.setCosmetic(true);
    return pen;
}

// A translucent land colour laid over the ocean, as one opaque colour: the same picture, and
// opaque fills cost half as much.
QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    // An opaque top needs no mixing, and over a translucent bottom no single opaque colour would
    // give the same picture, so the top is returned unchanged. Otherwise each channel is mixed by
    // alpha: white at 0.25 over black gives 0.25.
    if (a >= 1 || bottom.alphaF() < 1)
        return top;
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

} // namespace

// The places are drawn by lot once per run and then kept, so repaints do not make the airplanes
// jump. Whatever the seed, the sines and cosines keep the coordinates within ±50 and ±150 and the
// heading within ±180 degrees.
const QList<DecorativeAirplane>& decorativeAirplanes() {
    static const QList<DecorativeAirplane> airplanes = [] {
        const double seed = QRandomGenerator::global()->bounded(10000.0);
        QList<DecorativeAirplane> placed;
        for (int k = 0; k < 3; ++k) {
            const double p = seed + 100 * k;
            placed.append({{50 * std::cos(2.3 * p), 150 * std::sin(1.1 * p)}, 180 * std::sin(3.7 * p)});
        }
        return placed;
    }();
    return airplanes;
}

namespace {

// The countries in plane units with y pointing down: x = shifted longitude, y = −(mercator − centre).
// Built once per loaded document.
struct PlaneShapes {
    QList<GeoFeature> features;
    QPainterPath outline;
};

const PlaneShapes& planeShapes(const WorldCountries& world) {
    // One set of shapes is kept. A call with another document replaces its content, so a reference
    // from an earlier call then shows the new shapes.
    static WorldCountries builtFrom;
    static PlaneShapes shapes;
    if (builtFrom != world) {
        // Size 360 × 0 at zoom 1 with offset (−180, 0) maps a plane point (x, y) to (x, −y).
        shapes.features = buildGeoFeatures(*world, 360, 0, 1, -180, 0);
        shapes.outline = buildOutlinePath(world->features, 360, 0, 1, -180, 0);
        builtFrom = world;
    }
    return shapes;
}

} // namespace

MapRoleColours resolveRoleColours(const RouteMapTheme& theme, bool dark, const QPalette& palette) {
    MapRoleColours c;
    // This theme takes most of its colours from the widget's palette and not from its own fields,
    // which is why a palette change has to invalidate the land picture.
    if (theme.id == QLatin1String("system")) {
        QColor secondary = palette.color(QPalette::WindowText);
        secondary.setAlphaF(dark ? 0.55f : 0.5f);
        c.ocean = palette.color(QPalette::Window);
        c.land = withAlpha(secondary, 0.08);
        c.border = withAlpha(palette.color(QPalette::WindowText), 0.12);
        c.localGlow = withAlpha(themeColor(SystemColor::green).color(dark), 0.2);
        c.localDot = themeColor(SystemColor::green).color(dark);
        c.mapNames = withAlpha(secondary, 0.7);
        c.nodeNames = secondary;
        return c;
    }
    c.ocean = theme.oceanColor.color(dark);
    c.land = theme.defaultLandColor.color(dark);
    c.border = theme.borderColor.color(dark);
    c.localGlow = theme.localNodeGlowColor.color(dark);
    c.localDot = theme.localNodeColor.color(dark);
    c.mapNames = withAlpha(theme.labelColor.color(dark), 0.6);
    c.nodeNames = theme.labelColor.color(dark);
    return c;
}

void paintLand(QPainter& painter, const MapTransform& transform, const RouteMapTheme& theme, bool dark,
               const MapRoleColours& colours) {
    // The ocean is painted before the check for outlines, so the view is filled even when there
    // are no countries to draw.
    painter.fillRect(QRectF(QPointF(0, 0), transform.size), colours.ocean);
    const WorldCountries world = loadWorldCountries();
    if (!world)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const PlaneShapes& plane = planeShapes(world);
    // The shapes stay in plane units; the painter scales and moves them, which costs far less than
    // projecting every point again. Borders keep their width in device pixels (cosmetic pens), or
    // are divided by the scale.
    const double scale = transform.scale();
    painter.save();
    // Moving before scaling keeps the offset in view units: a pan of 30 shifts the map by 30 at
    // every zoom.
    painter.translate(transform.size.width() / 2 + transform.offset.x(),
                      transform.size.height() / 2 + transform.offset.y());
    painter.scale(scale, scale);
    const auto border = [&](const QColor& colour) {
        QPen pen = borderPen(colour, theme.borderWidth, ratio);
        // The painter's scaling would widen this pen, so a width of 2 at scale 4 is set to 0.5 and
        // comes out as 2 again.
        if (!pen.isCosmetic())
            pen.setWidthF(pen.widthF() / scale);
        return pen;
    };
    if (theme.isOutlineOnly) {
        // A theme without a glow colour falls back to its border colour. The chosen colour serves
        // both the blurred glow and the sharp line over it.
        const QColor glow = (theme.glowColor ? *theme.glowColor : theme.borderColor).color(dark);
        paintGlow(painter, plane.outline, glow);
        painter.setPen(border(glow));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(plane.outline);
        painter.restore();
        return;
    }
    // Country by country: filling the one path of all countries costs ten times as much, and the
    // system theme's single land colour looks the same either way.
    const bool system = theme.id == QLatin1String("system");
    // Fills without antialiasing cost a fifth as much; the antialiased borders drawn over every
    // edge afterwards smooth them.
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const GeoFeature& shape : plane.features) {
        // Groups count from 1, so group 1 takes the first entry of mapColors. A country with no
        // group, or with one beyond the list, gets the default land colour.
        const qint64 group = shape.mapColor.value_or(0);
        QColor fill = colours.land;
        if (!system)
            fill = group >= 1 && group <= theme.mapColors.size() ? theme.mapColors[group - 1].color(dark)
                                                                 : theme.defaultLandColor.color(dark);
        painter.fillPath(shape.path, over(fill, colours.ocean));
    }
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(border(colours.border));
    painter.setBrush(Qt::NoBrush);
    // Borders need a loop of their own: drawn together with the fills, they would be partly
    // covered by the neighbours filled after them.
    for (const GeoFeature& shape : plane.features)
        painter.drawPath(shape.path);
    painter.restore();
}

GeoMapCanvasView::GeoMapCanvasView(RouteMapThemeManager& themes, async::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , themes_(themes)
    , viewport_(new MapViewportState(this))
    , countryLabels_(buildCountryLabels(5))
    , overlay_(new AirplaneOverlay(clock, this))
    , input_(new MapInteractionView(viewport_, this)) {
    // Tells Qt not to clear the widget before a paint. This holds because the land picture covers
    // the whole view, so any change to that layer must keep it covering.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 150);
    connect(viewport_, &MapViewportState::changed, this, [this] {
        rebuildOverlay();
        update();
    });
    // Role colours are resolved at each paint, so for a new theme only the land picture has to be
    // dropped.
    connect(&themes_, &RouteMapThemeManager::currentThemeChanged, this, [this] {
        invalidateLand();
        update();
    });
    connect(overlay_, &AirplaneOverlay::frameDue, this, qOverload<>(&QWidget::update));

    outlinesNotice_ = new QWidget(this);
    outlinesNotice_->setObjectName(QStringLiteral("missingOutlinesNotice"));
    // The strip lies over the input view. With this attribute, mouse events on it still reach the
    // map below.
    outlinesNotice_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    outlinesText_ = dashboard::makeNoticeStrip(outlinesNotice_, QStringLiteral("missingOutlinesText"));
    updateOutlinesNotice();
}

QString GeoMapCanvasView::outlinesNoticeText() const {
    return outlinesText_->text();
}

void GeoMapCanvasView::updateOutlinesNotice() {
    loadWorldCountries();
    // Only over routes: a map with none to draw says so itself, and land alone is no loss.
    const QString text = data_.hasRoutes() ? worldCountriesProblemText() : QString();
    outlinesNotice_->setVisible(!text.isEmpty());
    if (text.isEmpty())
        return;
    outlinesText_->setText(text);
    const int margin = 16;
    // Leaves the margin on both sides and stops at 640: a view 600 wide gives a strip of 568, and
    // one 1000 wide gives 640, placed at x = 180. A view narrower than both margins gives 0, not a
    // negative width.
    const int width = std::max(0, std::min(this->width() - 2 * margin, 640));
    // Qt answers −1 for a widget whose height does not depend on its width; the size hint is used
    // then.
    const int height = outlinesNotice_->heightForWidth(width);
    outlinesNotice_->setGeometry((this->width() - width) / 2, margin, width,
                                 height > 0 ? height : outlinesNotice_->sizeHint().height());
    outlinesNotice_->raise();
}

GeoMapCanvasView::~GeoMapCanvasView() = default;

void GeoMapCanvasView::setData(RouteMapData data) {
    data_ = std::move(data);
    // Dropped by hand, because the check in drawNames() compares only zoom, offset and size and
    // would not notice new data.
    routePlan_.reset();
    updateOutlinesNotice();
    rebuildOverlay();
    updateAnimation();
    update();
}

void GeoMapCanvasView::setLiveMode(bool live) {
    if (live == isLiveMode_)
        return;
    isLiveMode_ = live;
    rebuildOverlay();
    updateAnimation();
    update();
}

void GeoMapCanvasView::setTimeRange(RouteMapTimeRange range) {
    // Only a real change of range refits the map; setting the same range again leaves the user's
    // pan and zoom alone.
    if (range == timeRange_)
        return;
    timeRange_ = range;
    if (data_.hasRoutes())
        fitToNodes();
}

void GeoMapCanvasView::fitToNodes() {
    viewport_->fitToNodes(data_.localNode, data_.fitNodes(), size());
}

// The plan is made for one size, zoom and offset, so this has to run after a change to any of them
// as well as after new data or a switch of live mode. Without it the airplanes would stay at the
// places of the old view.
void GeoMapCanvasView::rebuildOverlay() {
    if (showsOverlay())
        overlay_->rebuild(data_, size(), viewport_->zoomLevel(), viewport_->offset());
    else
        overlay_->clear();
}

// Frames are requested only while the map is on screen and the overlay is shown, so a hidden map
// causes no wake-ups. It must be called again whenever either condition may have changed.
void GeoMapCanvasView::updateAnimation() {
    overlay_->setAnimating(onScreen_ && showsOverlay());
}

void GeoMapCanvasView::invalidateLand() {
    // Only marks the picture as stale. The next paint renders it, so several changes before that
    // paint cost one rendering.
    land_.valid = false;
}

void GeoMapCanvasView::resizeEvent(QResizeEvent* event) {
    input_->setGeometry(rect());
    input_->handler().setViewSize(size());
    // The land picture needs no call here: it records the size it was made for, and
    // drawLandLayer() finds the mismatch.
    rebuildOverlay();
    updateOutlinesNotice();
    QWidget::resizeEvent(event);
}

void GeoMapCanvasView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    onScreen_ = true;
    updateOutlinesNotice();
    // The automatic fit happens once, at the first showing that has routes; later showings keep
    // the view the user chose.
    if (!hasAppliedInitialFit_ && data_.hasRoutes()) {
        fitToNodes();
        hasAppliedInitialFit_ = true;
    }
    updateAnimation();
}

void GeoMapCanvasView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onScreen_ = false;
    updateAnimation();
}

void GeoMapCanvasView::changeEvent(QEvent* event) {
    // The land picture's key holds the theme and the appearance but not the palette, so a new
    // palette of the same appearance would otherwise leave old colours on screen.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        invalidateLand();
    // Cached fonts derive from the widget's font, and the texts were laid out with them, so both
    // go together.
    if (event->type() == QEvent::FontChange) {
        fonts_.clear();
        texts_.clear();
    }
    QWidget::changeEvent(event);
}

QFont GeoMapCanvasView::fontOfSize(double points, QFont::Weight weight, bool italic) const {
    const QString key = QString::number(points) + QLatin1Char('/') + QString::number(int(weight)) +
                        (italic ? QLatin1String("/i") : QLatin1String(""));
    const auto cached = fonts_.constFind(key);
    if (cached != fonts_.constEnd())
        return *cached;
    QFont f = font();
    // Sizes are in logical pixels, as the map's other lengths are.
    f.setPointSizeF(points * 72.0 / std::max(1, logicalDpiY()));
    f.setWeight(weight);
    f.setItalic(italic);
    if (fonts_.size() > 64)
        fonts_.clear();
    fonts_.insert(key, f);
    return f;
}

void GeoMapCanvasView::drawLandLayer(QPainter& painter, const MapTransform& transform, bool dark,
                                     const MapRoleColours& colours) {
    const RouteMapTheme& theme = themes_.currentTheme();
    const QString themeKey = theme.id + QLatin1Char('/') + theme.borderColor.light.name();
    const qreal dpr = devicePixelRatioF();
    const double z = transform.zoom;
    const double w = width(), h = height();
    // The margin grows with the zoom up to half the view. For a width of 800 it is 0 at zoom 1,
    // 200 at zoom 1.25 and 400 from zoom 1.5 on, so the picture is at most twice the view in each
    // direction.
    const QPointF margin(std::min(w / 2, std::max(0.0, w * z - w)),
                         std::min(h / 2, std::max(0.0, h * z - h)));
    const QPointF shift = transform.offset - land_.offset;
    // A pan may reuse the picture while its distance from the stored offset stays within the
    // stored margin on both axes; beyond that a strip of the view would be uncovered. With a
    // margin of 400, a shift of 400 still fits. A change of zoom always renders again.
    const bool reusable = land_.valid && land_.zoom == z && land_.size == size() &&
                          land_.themeKey == themeKey && land_.dark == dark && land_.devicePixelRatio == dpr &&
                          std::abs(shift.x()) <= land_.margin.x() && std::abs(shift.y()) <= land_.margin.y();
    if (!reusable) {
        const QSizeF area(w + 2 * margin.x(), h + 2 * margin.y());
        // Opaque (the ocean fills it), so the frame copies it instead of blending it.
        land_.image = QImage((area * dpr).toSize(), QImage::Format_RGB32);
        land_.image.setDevicePixelRatio(dpr);
        // The cached area is the view grown by the margins, so a pan within them reuses it.
        land_.image.fill(colours.ocean);
        QPainter p(&land_.image);
        // Moves the origin in by the margin: the map is drawn as for the view itself, and the land
        // beyond its edges falls into the margins.
        p.translate(margin);
        paintLand(p, transform, theme, dark, colours);
        land_.margin = margin;
        land_.offset = transform.offset;
        land_.zoom = z;
        land_.size = size();
        land_.themeKey = themeKey;
        land_.dark = dark;
        land_.devicePixelRatio = dpr;
        land_.valid = true;
        ++landRenderCount_;
    }
    const QPointF moved = transform.offset - land_.offset;
    // The picture begins one margin above and to the left of the view and follows the pan since it
    // was rendered: with a margin of 400, a pan of 30 puts it at −370.
    painter.drawImage(QPointF(-land_.margin.x() + moved.x(), -land_.margin.y() + moved.y()), land_.image);
}

void GeoMapCanvasView::drawCentredText(QPainter& painter, QPointF centre, const QString& text,
                                       const QFont& font) {
    // Each line laid out once per text and font; names come from subscriptions and an outside
    // location service, so they are always plain text (a static text breaks no lines itself).
    const QStringList lines = text.split(QLatin1Char('\n'));
    QList<QStaticText> laidOut; // copies share their layout; the cache may grow meanwhile
    double height = 0;
    for (const QString& line : lines) {
        const QString key = font.key() + QLatin1Char('\n') + line;
        auto found = texts_.find(key);
        if (found == texts_.end()) {
            if (texts_.size() > 2048)
                texts_.clear();
            QStaticText staticText(line);
            staticText.setTextFormat(Qt::PlainText);
            staticText.setPerformanceHint(QStaticText::AggressiveCaching);
            // Lays the line out with this font now, so that size() below measures it with the same
            // font it is drawn in.
            staticText.prepare(QTransform(), font);
            found = texts_.insert(key, staticText);
        }
        laidOut.append(*found);
        height += found->size().height();
    }
    painter.setFont(font);
    double top = centre.y() - height / 2;
    for (const QStaticText& line : laidOut) {
        const QSizeF size = line.size();
        painter.drawStaticText(QPointF(centre.x() - size.width() / 2, top), line);
        top += size.height();
    }
}

void GeoMapCanvasView::drawNames(QPainter& painter, const MapTransform& transform,
                                 const MapRoleColours& colours) {
    const bool chinese = interfaceIsChinese();
    painter.setPen(colours.mapNames);
    for (const PlacedName& name : layoutOceanNames(transform, chinese))
        drawCentredText(painter, name.centre, name.text, fontOfSize(name.fontSize, QFont::Thin, true));
    if (loadWorldCountries()) {
        for (const PlacedName& name : layoutCountryNames(countryLabels_, transform, chinese)) {
            QFont font = fontOfSize(name.fontSize, QFont::Thin);
            // The spacing is set on a copy, so the cached font stays as it is for other names of
            // that size.
            if (name.major)
                font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
            drawCentredText(painter, name.centre, name.text, font);
        }
    }
    if (data_.localNode) {
        // The curves change only with the data and the view; frames in between reuse them.
        if (!routePlan_ || routePlanZoom_ != transform.zoom || routePlanOffset_ != transform.offset ||
            routePlanSize_ != transform.size) {
            routePlan_ = planRouteLines(data_, transform);
            routePlanZoom_ = transform.zoom;
            routePlanOffset_ = transform.offset;
            routePlanSize_ = transform.size;
        }
        drawRouteLines(painter, *routePlan_, isDarkAppearance(palette()));
    }
    // Node names come after the route lines, so that no curve runs across them.
    painter.setPen(colours.nodeNames);
    for (const PlacedName& name : layoutNodeNames(data_, transform))
        drawCentredText(painter, name.centre, name.text, fontOfSize(name.fontSize, QFont::Normal));
}

void GeoMapCanvasView::drawLocalNode(QPainter& painter, const MapTransform& transform,
                                     const MapRoleColours& colours) {
    if (!data_.localNode)
        return;
    const QPointF p = transform.project(data_.localNode->coordinate);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours.localGlow);
    // Both radii are fixed, so the node keeps its size at every zoom. The glow goes first and
    // leaves a ring 4 wide around the dot.
    painter.drawEllipse(p, 8, 8);
    painter.setBrush(colours.localDot);
    painter.drawEllipse(p, 4, 4);
}

void GeoMapCanvasView::drawDecorativeAirplanes(QPainter& painter, const MapTransform& transform) {
    // The square root makes the airplanes grow more slowly than the map: at zoom 4 they are twice
    // as large, 32 across for the 16-unit glyph.
    const double scale = std::sqrt(transform.zoom);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::WindowText));
    for (const DecorativeAirplane& airplane : decorativeAirplanes()) {
        painter.save();
        painter.setOpacity(0.3);
        // The glyph is centred on the origin, so moving first and turning second rotates it about
        // its own centre.
        painter.translate(transform.project(airplane.coordinate));
        painter.rotate(airplane.heading);
        painter.scale(scale, scale);
        painter.drawPath(airplaneGlyph());
        painter.restore();
    }
}

// The colours and the transform are taken once per frame and handed to the layers, so names,
// routes and nodes agree with the land beneath them.
void GeoMapCanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool dark = isDarkAppearance(palette());
    const MapRoleColours colours = resolveRoleColours(themes_.currentTheme(), dark, palette());
    const MapTransform transform = viewport_->transform(size());
    drawLandLayer(painter, transform, dark, colours);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    drawNames(painter, transform, colours);
    drawLocalNode(painter, transform, colours);
    drawDecorativeAirplanes(painter, transform);
    if (showsOverlay())
        overlay_->paint(painter, dark, devicePixelRatioF());
}

} // namespace tarnwick::routemap

#include "moc_GeoMapCanvasView.cpp"
