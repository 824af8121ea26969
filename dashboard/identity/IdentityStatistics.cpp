/*
 * Prepares the sheet's statistics: it counts distinct proxy cities and turns byte totals into
 * text. The coroutine fills one IdentityFigures value read by read and publishes it after each
 * step, so later calls repeat the earlier figures. Every wait is followed by a check that the
 * receiver still exists.
 */
#include "dashboard/identity/IdentityStatistics.h"

#include "common/bytes/ByteCountText.h"
#include "common/log/ReportSink.h"

#include <QSet>

namespace tarnwick::dashboard::identity {

QString identityByteText(std::int64_t bytes) {
    if (bytes <= 0)
        return QStringLiteral("0");
    return bytes::byteCountText(bytes, bytes::ByteCountStyle::memory);
}

// An empty but present city text counts as a city; "Paris", "Paris" and "paris" give 2.
int distinctCityCount(const QList<traffic::ProxyLocationRecord>& records) {
    QSet<QString> cities;
    for (const traffic::ProxyLocationRecord& record : records) {
        if (record.city)
            cities.insert(*record.city);
    }
    return static_cast<int>(cities.size());
}

QCoro::Task<void> loadIdentityStatistics(traffic::TrafficStatsReader* reader, QPointer<QObject> receiver,
                                         std::function<void(const IdentityFigures&)> publish) {
    // The raw pointer is wrapped before the first wait, so a reader destroyed while the task is
    // suspended reads as null.
    QPointer<traffic::TrafficStatsReader> source(reader);
    if (!source || !receiver)
        co_return;
    IdentityFigures figures;
    source->openDatabase();
    if (source->isOpen()) {
        try {
            auto read = source->fetchAllProxyLocations();
            const QList<traffic::ProxyLocationRecord> records = co_await std::move(read);
            if (!receiver)
                co_return;
            figures.proxyNodeCount = distinctCityCount(records);
        } catch (const std::exception& error) {
            // The tile keeps its value; the traffic figures still load.
            log::report(log::Level::Warning, "Identity",
                        std::string("Proxy locations could not be read: ") + error.what());
            if (!receiver)
                co_return;
        }
    }
    // Also reached when the database did not open or the read failed; the count is then 0 and the
    // traffic texts are still "-".
    publish(figures);

    if (!source)
        co_return;
    auto thisMonth = source->fetchTotalTraffic(traffic::TimeWindow::thisMonth);
    const std::int64_t thisMonthBytes = co_await std::move(thisMonth);
    // The receiver is needed for publishing, the source for the next read. The last step checks
    // the receiver alone, as no read follows.
    if (!receiver || !source)
        co_return;
    figures.thisMonthTraffic = identityByteText(thisMonthBytes);
    publish(figures);

    auto lastMonth = source->fetchTotalTraffic(traffic::TimeWindow::lastMonth);
    const std::int64_t lastMonthBytes = co_await std::move(lastMonth);
    if (!receiver || !source)
        co_return;
    figures.lastMonthTraffic = identityByteText(lastMonthBytes);
    publish(figures);

    auto average = source->fetchDailyAverage(7);
    const std::int64_t averageBytes = co_await std::move(average);
    if (!receiver)
        co_return;
    figures.dailyAverage = identityByteText(averageBytes);
    publish(figures);
}

} // namespace tarnwick::dashboard::identity
