#pragma once
// The sheet's four statistics figures, read one after another from the statistics database.

#include "dashboard/traffic/TrafficStatsReader.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>

namespace tarnwick::dashboard::identity {

// "0" for 0 (and below), else the statistics' byte-count text.
QString identityByteText(std::int64_t bytes);

// Distinct city texts of located proxies; records without a city are skipped, texts compare
// exactly.
int distinctCityCount(const QList<traffic::ProxyLocationRecord>& records);

struct IdentityFigures {
    int proxyNodeCount = 0;
    QString thisMonthTraffic = QStringLiteral("-");
    QString lastMonthTraffic = QStringLiteral("-");
    QString dailyAverage = QStringLiteral("-");
};

// Runs the four reads in order, handing each figure to `publish` as soon as it is known. The
// reads run on the reader's worker; `receiver` going away (the sheet closed) stops the task
// after the read in flight, without touching anything.
QCoro::Task<void> loadIdentityStatistics(traffic::TrafficStatsReader* reader, QPointer<QObject> receiver,
                                         std::function<void(const IdentityFigures&)> publish);

} // namespace tarnwick::dashboard::identity
