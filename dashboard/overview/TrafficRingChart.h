#pragma once
// The summary card's ring: an upload arc from 12 o'clock clockwise over the upload share of the
// total, the download arc closing the ring, and the total in the centre, counted up the first time.

#include "dashboard/overview/AnimatedCounter.h"

#include <QWidget>

#include <cstdint>

namespace tarnwick::dashboard::overview {

struct RingGeometry {
    QRectF square;         // the content, a centred square
    double uploadSpan = 0; // fraction of the ring, 0 to 1
    // Start angles in Qt's degrees (0 at 3 o'clock, counter-clockwise positive) and spans
    // (negative: clockwise).
    double uploadStart = 90;
    double uploadSweep = 0;
    double downloadStart = 90;
    double downloadSweep = -360;
};

RingGeometry ringGeometry(QSizeF size, std::int64_t uploadBytes, std::int64_t totalBytes);

class TrafficRingChart : public QWidget {
public:
    TrafficRingChart(AnimatedCounter::Formatter formatter, async::Clock& clock,
                     AnimationStateManager& animations, QWidget* parent = nullptr);
    void setFigures(std::int64_t uploadBytes, std::int64_t downloadBytes, std::int64_t totalBytes);
    AnimatedCounter* counter() const { return counter_; }

    static constexpr double kRingWidth = 10;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::int64_t upload_ = 0;
    std::int64_t download_ = 0;
    std::int64_t total_ = 0;
    AnimatedCounter* counter_;
};

} // namespace tarnwick::dashboard::overview
