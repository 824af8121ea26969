#pragma once
// The animated layer of the map canvas: pulsing rings and flying airplanes over the live routes.
// It is painted by the canvas; while animating it asks for a frame 30 times a second on its Clock.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "dashboard/routemap/AirplanePlan.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPainterPath>

class QPainter;

namespace tarnwick::routemap {

// The airplane picture (pointing east) of `size` points in `tint`; in the dark appearance with
// its navigation lights.
QImage airplaneImage(const QColor& tint, double size, bool darkAppearance, qreal devicePixelRatio);
// Light grey in the dark appearance; otherwise the place's colour 10 % towards black.
QColor airplaneTint(const ThemeColorSet& placeColour, bool darkAppearance);
// The airplane glyph in a 16 × 16 box centred on the origin, nose towards +x.
const QPainterPath& airplaneGlyph();

class AirplaneOverlay : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds frameInterval{33};
    // Airplanes are drawn from pictures turned in steps of this many degrees.
    static constexpr double kTurnStep = 5;

    explicit AirplaneOverlay(async::Clock& clock, QObject* parent = nullptr);

    // Builds everything anew from the inputs; airplanes keep their places, rings restart.
    void rebuild(const RouteMapData& data, QSizeF size, double zoom, QPointF offset);
    void clear();
    const AirplanePlan& plan() const { return plan_; }

    // Paints the rings and airplanes as they are at the clock's current time.
    void paint(QPainter& painter, bool darkAppearance, qreal devicePixelRatio);

    // While on, frameDue() comes every frameInterval on the clock.
    void setAnimating(bool on);
    bool isAnimating() const { return ticker_.isActive(); }

    double clockSeconds() const;

signals:
    void frameDue();

private:
    QCoro::Task<void> tick(async::CancellationToken token);
    // The airplane turned by `turn` steps of kTurnStep degrees.
    const QImage& sprite(const QColor& tint, bool dark, qreal devicePixelRatio, int turn);

    async::Clock& clock_;
    AirplanePlan plan_;
    double rebuiltAt_ = 0;
    async::TaskSlot ticker_;
    QHash<quint64, QImage> sprites_;
};

} // namespace tarnwick::routemap
