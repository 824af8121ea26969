// "traffic_stats.db" as the dashboard's reader reads it: whatever the file holds, every read
// answers rows or a typed error, never a crash.
#include "common/trafficdb/TrafficDbConnection.h"
#include "dashboard/traffic/TrafficQueries.h"
#include "fuzz/support/FuzzSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <SQLiteCpp/Exception.h>

using namespace tarnwick;
using namespace tarnwick::dashboard::traffic;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("traffic_stats.db"));
    // The empty suffix removes the database itself. The other two are SQLite's side files: a
    // write-ahead log left from an earlier input could otherwise be applied to this one.
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
    {
        // The inner scope closes the file, so its bytes are flushed before SQLite opens the path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 0;
        file.write(fuzz::bytesOf(data, size));
    }
    // A fixed clock gives the same spans in each run, so a failing input fails again.
    const std::int64_t now = 1716206400;
    try {
        auto db = trafficdb::openTrafficDbConnection(path.toStdString(), trafficdb::Access::readOnly,
                                                     std::chrono::milliseconds(0));
        if (!hasTrafficTables(*db))
            return 0;
        const Moment moment = Moment::at(now);
        for (TimeWindow window : {TimeWindow::total, TimeWindow::today, TimeWindow::minutes5,
                                  TimeWindow::hours6, TimeWindow::thisMonth, TimeWindow::lastMonth}) {
            const Span span = Span::of(window, now);
            for (TrafficCategory category : trafficdb::kAllTrafficCategories)
                fetchWindowTraffic(*db, window, category, span, moment);
            fetchTotalTraffic(*db, window, span);
            fetchRuleStats(*db, window, span);
            fetchProxyLocations(*db, window, span, moment);
        }
        // One span is the day starting at todayStart; the other runs from 1716033600 to
        // 1716120000, a full day that ends 86400 seconds before `now`.
        fetchDayTotals(
            *db, {Span{moment.todayStart, moment.todayStart + 86400}, Span{now - 2 * 86400, now - 86400}},
            moment);
        fetchAllProxyLocations(*db);
    } catch (const SQLite::Exception&) {
        // Only SQLite's own exception counts as an answer; another type leaves the function and
        // fails the run.
        return 0;
    }
    return 0;
}
