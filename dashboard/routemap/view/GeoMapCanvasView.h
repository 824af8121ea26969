#pragma once
// The route map's drawing surface: ocean, land in the current theme, ocean and country names, route
// lines, node names, the local node and three decorative airplanes, with the live airplane overlay
// above and the input view on top. Without its country outlines it says so across its top: what is
// missing and how to get it. It owns the viewport and fits it to the nodes when it first
// comes on screen with something to show, and again when the time range changes.

#include "common/async/Clock.h"
#include "dashboard/routemap/MapViewportState.h"
#include "dashboard/routemap/RouteLines.h"
#include "dashboard/routemap/RouteMapRecords.h"
#include "dashboard/routemap/RouteMapTheme.h"
#include "dashboard/routemap/WorldCountries.h"

#include <QFont>
#include <QHash>
#include <QImage>
#include <QStaticText>
#include <QWidget>

#include <optional>

class QLabel;

namespace tarnwick::routemap {

class AirplaneOverlay;
class MapInteractionView;

// The colours of the map's roles for one theme and appearance; the system theme takes them from
// the palette.
struct MapRoleColours {
    QColor ocean;
    QColor land;
    QColor border;
    QColor localGlow;
    QColor localDot;
    QColor mapNames;
    QColor nodeNames;
};
MapRoleColours resolveRoleColours(const RouteMapTheme& theme, bool darkAppearance, const QPalette& palette);

// Ocean and land for one theme, as the land layer caches it.
void paintLand(QPainter& painter, const MapTransform& transform, const RouteMapTheme& theme,
               bool darkAppearance, const MapRoleColours& colours);

// One of the three decorative airplanes: where it stands and its heading in degrees (clockwise on
// screen). Drawn from a seed chosen once per process, so they stay put for its life.
struct DecorativeAirplane {
    GeoCoordinate coordinate;
    double heading = 0;
};
const QList<DecorativeAirplane>& decorativeAirplanes();

class GeoMapCanvasView : public QWidget {
    Q_OBJECT
public:
    explicit GeoMapCanvasView(RouteMapThemeManager& themes,
                              async::Clock& clock = async::SystemClock::instance(),
                              QWidget* parent = nullptr);
    ~GeoMapCanvasView() override;

    void setData(RouteMapData data);
    const RouteMapData& data() const { return data_; }
    void setLiveMode(bool live);
    bool isLiveMode() const { return isLiveMode_; }
    void setTimeRange(RouteMapTimeRange range);
    RouteMapTimeRange timeRange() const { return timeRange_; }

    MapViewportState& viewport() { return *viewport_; }
    AirplaneOverlay& overlay() { return *overlay_; }
    bool hasAppliedInitialFit() const { return hasAppliedInitialFit_; }
    bool showsOverlay() const { return isLiveMode_ && data_.hasRoutes(); }
    // How often the land layer has been painted (it is cached between frames).
    int landRenderCount() const { return landRenderCount_; }
    // What stands across the top while the country outlines are missing; hidden while they load.
    QWidget* outlinesNotice() const { return outlinesNotice_; }
    QString outlinesNoticeText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitToNodes();
    void rebuildOverlay();
    void updateOutlinesNotice();
    void updateAnimation();
    void invalidateLand();
    void drawLandLayer(QPainter& painter, const MapTransform& transform, bool dark,
                       const MapRoleColours& colours);
    void drawNames(QPainter& painter, const MapTransform& transform, const MapRoleColours& colours);
    void drawLocalNode(QPainter& painter, const MapTransform& transform, const MapRoleColours& colours);
    void drawDecorativeAirplanes(QPainter& painter, const MapTransform& transform);
    QFont fontOfSize(double points, QFont::Weight weight, bool italic = false) const;
    void drawCentredText(QPainter& painter, QPointF centre, const QString& text, const QFont& font);

    RouteMapThemeManager& themes_;
    RouteMapData data_;
    bool isLiveMode_ = false;
    RouteMapTimeRange timeRange_ = RouteMapTimeRange::live;
    MapViewportState* viewport_;
    QList<CountryLabel> countryLabels_;
    bool hasAppliedInitialFit_ = false;
    // From the show and hide events: a minimised window hides its widgets with spontaneous events
    // that leave isVisible() true.
    bool onScreen_ = false;
    AirplaneOverlay* overlay_;
    MapInteractionView* input_;
    QWidget* outlinesNotice_ = nullptr;
    QLabel* outlinesText_ = nullptr;

    struct LandCache {
        QImage image;
        QPointF margin;
        QPointF offset;
        double zoom = 0;
        QSize size;
        QString themeKey;
        bool dark = false;
        qreal devicePixelRatio = 0;
        bool valid = false;
    } land_;
    int landRenderCount_ = 0;
    mutable QHash<QString, QFont> fonts_;
    QHash<QString, QStaticText> texts_;
    std::optional<RouteLinePlan> routePlan_;
    double routePlanZoom_ = 0;
    QPointF routePlanOffset_;
    QSizeF routePlanSize_;
};

} // namespace tarnwick::routemap
