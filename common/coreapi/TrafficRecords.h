#pragma once
// One sample of the core's traffic feed and the short speed history the charts draw.

#include <QList>
#include <QtGlobal>

#include <optional>

namespace tarnwick::api {

// The totals are optional: a v1.19 core sends only "up" and "down".
struct TrafficInfo {
    qint64 up = 0;
    qint64 down = 0;
    std::optional<qint64> upTotal;
    std::optional<qint64> downTotal;

    bool operator==(const TrafficInfo&) const = default;
};

// The latest samples, oldest first; both lists keep the length they were made with.
struct TrafficHistory {
    static constexpr qsizetype kLength = 60;

    QList<qint64> uploadPoints = QList<qint64>(kLength, 0);
    QList<qint64> downloadPoints = QList<qint64>(kLength, 0);

    // Each app keeps its own length (the dashboard's charts draw fewer points than the tray's).
    static TrafficHistory withLength(qsizetype length) {
        return {QList<qint64>(length, 0), QList<qint64>(length, 0)};
    }

    // Drops the oldest value of each list and appends the new one. An empty list just takes it.
    void append(qint64 up, qint64 down);
    bool operator==(const TrafficHistory&) const = default;
};

} // namespace tarnwick::api
