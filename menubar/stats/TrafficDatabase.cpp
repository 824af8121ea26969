/*
 * Runs the statistics database's operations as calls on one worker thread and hands the results
 * back through coroutines. An operation holds the object alive, queues a function with the shared
 * connection and its arguments, and awaits it; there withStore reopens the connection if that was
 * asked for, gives a fallback when there is none, and otherwise builds a TrafficStore for the
 * actual SQL. The connection carries state from one operation to the next: prepared statements, a
 * memo of written addresses and the flag to reopen. The statements must be gone before the handle
 * they belong to, so the paths that drop the handle empty them first. Operations made before
 * open() or after close() do no harm: they return their fallback.
 */
#include "menubar/stats/TrafficDatabase.h"

#include "common/paths/AppPaths.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "common/trafficdb/TrafficSchema.h"
#include "menubar/foundation/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <string>
#include <unordered_map>

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::stats {

// Handed to the worker's functions as a shared_ptr by value, so a running call holds its own
// reference to it.
struct TrafficDatabase::Connection {
    std::string path;
    // Replaced by the constructor's value and kept here because reopening needs it again, long
    // after open() returned.
    std::chrono::milliseconds busyTimeout = trafficdb::kBusyTimeout;
    // Declared before `statements` on purpose: members are destroyed in reverse order, so the
    // cached statements go first and the handle they were prepared on after them.
    std::unique_ptr<SQLite::Database> db;
    // The statements of `db`, kept from one operation to the next; emptied before `db` goes.
    StatementCache statements;
    // Each proxy's remote address as this connection last committed it. Only this connection
    // writes `remoteIP`, so a sample's unchanged addresses (thousands for a heavy user) need no
    // read and no transaction. Emptied with the statements.
    std::unordered_map<std::string, std::string> storedRemoteIPs;
    // A write met a file it may not write: SQLite opened it read-only and the connection stays
    // so, whatever becomes of the file's mode. Opened anew before the next operation.
    bool reopenBeforeNext = false;
};

namespace {

using Conn = std::shared_ptr<TrafficDatabase::Connection>;

const QString kCategory = QStringLiteral("TrafficDB");

// The folder of the file holds the -wal and -shm files and, being the data folder, the rest of
// the user's history: only the user may list it.
void narrowFolderMode(const std::string& file) {
    // A relative path is resolved against the current directory here, so the folder is a full path
    // even when the file was given by its bare name.
    const std::string folder = QFileInfo(QString::fromStdString(file)).absolutePath().toStdString();
    struct stat st {};
    // lstat does not follow a symbolic link, so a linked folder fails the directory test and keeps
    // its mode, as does a folder of another user. For a folder of mode 0755, 0755 & 0077 is 0055,
    // not zero, and the new mode is 0755 & 0700 = 0700; a folder already at 0700 is not touched. A
    // failed chmod is ignored, and opening goes on.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0077) != 0)
        ::chmod(folder.c_str(), st.st_mode & 0700);
}

// When opening throws, the assignment is not reached: after a failed first open `db` is still null
// and later operations give their fallbacks.
void openConnection(Conn c) {
    // Comes before opening, so that the files SQLite creates beside the database already lie in a
    // folder closed to others.
    narrowFolderMode(c->path);
    c->db = trafficdb::openTrafficDbConnection(c->path, trafficdb::Access::readWrite, c->busyTimeout);
}

// Far more proxies than a profile lists: the memo starts over rather than grow without bound.
constexpr std::size_t kMaxStoredRemoteIPs = 100000;

// Call this while `db` still exists: the statements have to be released before their handle. The
// memo goes with them, because the file met by the next connection may have been replaced and need
// not hold the addresses written through this one.
void forgetKept(TrafficDatabase::Connection& c) {
    c.statements.clear();
    c.storedRemoteIPs.clear();
}

// Does nothing without a connection. A failure other than a newer schema passes through with `db`
// still in place, so the store goes on with whatever schema the file has.
void migrateConnection(Conn c) {
    if (!c->db)
        return;
    try {
        trafficdb::migrateTrafficDatabase(*c->db);
    } catch (const trafficdb::NewerSchemaError&) {
        // Never written: without a connection every operation does nothing.
        forgetKept(*c);
        c->db.reset();
        // Passed on so that open() can lower its flag again; the handle is already gone by then.
        throw;
    }
}

// Clears the reopen flag as well as the handle. Left set, it would make the next withStore open
// the database again after the caller had closed it.
void closeConnection(Conn c) {
    c->reopenBeforeNext = false;
    forgetKept(*c);
    try {
        c->db.reset();
    } catch (...) {
        // A failed close is ignored; the connection is gone either way.
    }
    c->db.reset();
}

// Opens the connection again; throws as opening does, and then is tried again next time.
void reopenConnection(TrafficDatabase::Connection& c) {
    // The old handle is dropped before the new one is opened. If anything below throws, `db` stays
    // null while the flag stays set, so the next operation comes back here instead of quietly
    // returning its fallback.
    forgetKept(c);
    c.db.reset();
    narrowFolderMode(c.path);
    // Held in a local until the migration has passed. Any migration failure therefore discards the
    // new connection, which is stricter than migrateConnection, where only a newer schema does.
    auto db = trafficdb::openTrafficDbConnection(c.path, trafficdb::Access::readWrite, c.busyTimeout);
    // A file another version migrated meanwhile is not taken (NewerSchemaError).
    trafficdb::migrateTrafficDatabase(*db);
    c.db = std::move(db);
    // Cleared last, since a throw from the steps above must leave the request to reopen standing.
    c.reopenBeforeNext = false;
}

// Runs `fn` on the store when the connection is open (or is to be opened again); `fallback`
// otherwise.
template <typename R, typename Fn> R withStore(const Conn& c, R fallback, Fn&& fn) {
    // Tested before `db`, because after a failed reopening `db` is null and the flag is what leads
    // to another attempt. An exception from reopening leaves through here to the operation's
    // caller.
    if (c->reopenBeforeNext)
        reopenConnection(*c);
    if (!c->db)
        return fallback;
    // The store is built anew for one operation, but it works with the connection's statement
    // cache, so prepared statements outlast it.
    TrafficStore store(*c->db, &c->statements);
    try {
        // The result must convert to R, the type of the fallback. Operations without a result use
        // 0 for both, which is why their lambdas end in `return 0`.
        return fn(store);
    } catch (const std::exception& error) {
        // Made writable again (a restore, a chmod), the file takes rows only on a new connection.
        if (trafficdb::isReadOnlyFile(error))
            c->reopenBeforeNext = true;
        // The failed operation is not repeated here: its caller gets the error, and only the next
        // operation runs on a new connection.
        throw;
    }
}

} // namespace

std::int64_t unixSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// Works in the system's local time zone. At a fixed two hours ahead of UTC, 1,700,000,000 is
// 00:13:20 local time, 800 seconds into the day, so the result is 1,699,999,200. Going through the
// date instead of subtracting a multiple of 86,400 keeps this right on days that daylight saving
// makes longer or shorter.
std::int64_t startOfLocalDay(std::int64_t unixSeconds) {
    return QDateTime::fromSecsSinceEpoch(unixSeconds).date().startOfDay().toSecsSinceEpoch();
}

// A row with neither country nor city counts as not answered, whatever its time, and so remains to
// be looked up. The bound is inclusive: a row with a country, no latitude and `updatedAt` 1000
// gives true for `since` 1000 and false for 1001.
bool answeredWithoutPlace(const ServerLocation& row, std::int64_t since) {
    return !row.latitude && (row.country || row.city) && row.updatedAt >= since;
}

// Touches no file; that waits for open(). The connection's fields are filled in here because no
// worker call can exist yet, and afterwards they belong to the worker thread.
TrafficDatabase::TrafficDatabase(QString path, std::chrono::milliseconds busyTimeout)
    : path_(std::move(path))
    , connection_(std::make_shared<Connection>()) {
    connection_->path = QDir::toNativeSeparators(path_).toStdString();
    connection_->busyTimeout = busyTimeout;
}

// Makes no explicit call to close. Members go in reverse order, `worker_` before `connection_`,
// and the handle is released with the last reference to the connection.
TrafficDatabase::~TrafficDatabase() = default;

// make_shared cannot reach the private constructor, hence the plain `new`. The object has to be
// owned by a shared_ptr from the start, since the operations call shared_from_this(), which throws
// on an object without one.
std::shared_ptr<TrafficDatabase> TrafficDatabase::create(QString path,
                                                         std::chrono::milliseconds busyTimeout) {
    return std::shared_ptr<TrafficDatabase>(new TrafficDatabase(std::move(path), busyTimeout));
}

QString TrafficDatabase::defaultPath() {
    return paths::appSupportDirectory() + QLatin1Char('/') +
           QString::fromLatin1(trafficdb::kDatabaseFileName);
}

QCoro::Task<void> TrafficDatabase::open() {
    // A coroutine's frame holds only the raw `this`. The operations take this reference before
    // they suspend, so that a caller who lets go of the database meanwhile does not destroy it
    // under the waiting call.
    const auto keep = shared_from_this();
    co_await worker_.run(&openConnection, connection_);
    // Raised before migrating: a migration that fails for a reason other than a newer schema
    // throws to the caller but leaves isOpen() true, matching the connection that was kept. If
    // opening itself throws, this line is not reached.
    open_.store(true, std::memory_order_release);
    try {
        co_await migrate();
    } catch (const trafficdb::NewerSchemaError&) {
        // migrateConnection has already dropped the handle, so the flag must follow or isOpen()
        // would promise a connection that is gone.
        open_.store(false, std::memory_order_release);
        throw;
    }
    logInfo(kCategory, QStringLiteral("Traffic database opened: ") + path_);
}

QCoro::Task<void> TrafficDatabase::close() {
    const auto keep = shared_from_this();
    // Lowered before the worker is asked, so isOpen() already says false while the handle may
    // still be waiting to be closed.
    open_.store(false, std::memory_order_release);
    co_await worker_.run(&closeConnection, connection_);
    logDebug(kCategory, QStringLiteral("Traffic database closed"));
}

QCoro::Task<void> TrafficDatabase::migrate() {
    const auto keep = shared_from_this();
    co_await worker_.run(&migrateConnection, connection_);
}

template <typename Record>
QCoro::Task<void> TrafficDatabase::insertRows(std::shared_ptr<const std::vector<Record>> records,
                                              void (TrafficStore::*insert)(const std::vector<Record>&)) {
    // A null pointer is treated like an empty list, and neither costs a trip to the worker.
    if (!records || records->empty())
        co_return;
    const auto keep = shared_from_this();
    // The member pointer picks the table's insert and is captured, while the rows travel as a
    // shared pointer, so they are not copied for the worker.
    co_await worker_.run(
        [insert](Conn c, std::shared_ptr<const std::vector<Record>> r) {
            withStore(c, 0, [&](TrafficStore& s) {
                (s.*insert)(*r);
                return 0;
            });
        },
        connection_, std::move(records));
}

// The rows are moved into this call, so after a failed write the caller has nothing left to retry
// with; the shared form is the one for that.
QCoro::Task<void> TrafficDatabase::insertTrafficRecords(std::vector<TrafficRecord> records) {
    co_await insertTrafficRecords(std::make_shared<const std::vector<TrafficRecord>>(std::move(records)));
}

QCoro::Task<void>
TrafficDatabase::insertTrafficRecords(std::shared_ptr<const std::vector<TrafficRecord>> records) {
    co_await insertRows(std::move(records), &TrafficStore::insertTrafficRecords);
}

QCoro::Task<void> TrafficDatabase::insertRuleRecords(std::vector<RuleMatchRecord> records) {
    co_await insertRuleRecords(std::make_shared<const std::vector<RuleMatchRecord>>(std::move(records)));
}

QCoro::Task<void>
TrafficDatabase::insertRuleRecords(std::shared_ptr<const std::vector<RuleMatchRecord>> records) {
    co_await insertRows(std::move(records), &TrafficStore::insertRuleRecords);
}

QCoro::Task<void>
TrafficDatabase::insertSampleRows(std::shared_ptr<const std::vector<TrafficRecord>> traffic,
                                  std::shared_ptr<const std::vector<RuleMatchRecord>> rules) {
    // Unlike insertRows there is no early return: even with both lists null or empty the call
    // reaches the store.
    const auto keep = shared_from_this();
    co_await worker_.run(
        [](Conn c, std::shared_ptr<const std::vector<TrafficRecord>> t,
           std::shared_ptr<const std::vector<RuleMatchRecord>> r) {
            // Stand in for a null list. Being lvalues of the same type as `*t` and `*r`, they let
            // the conditional below yield a reference, so a large list is not copied to pass it
            // on.
            static const std::vector<TrafficRecord> noTraffic;
            static const std::vector<RuleMatchRecord> noRules;
            withStore(c, 0, [&](TrafficStore& s) {
                s.insertSampleRows(t ? *t : noTraffic, r ? *r : noRules);
                return 0;
            });
        },
        connection_, std::move(traffic), std::move(rules));
}

namespace {

// Shared by the four aggregate methods, which differ only in `kind`; the bounds are passed to the
// store unchanged.
void rollUpOn(Conn c, RollUp kind, std::int64_t bucketEnd, std::int64_t windowStart) {
    withStore(c, 0, [&](TrafficStore& s) {
        s.rollUp(kind, bucketEnd, windowStart);
        return 0;
    });
}

} // namespace

QCoro::Task<void> TrafficDatabase::aggregateFiveMinutes(std::int64_t bucketEnd, std::int64_t windowStart) {
    const auto keep = shared_from_this();
    co_await worker_.run(&rollUpOn, connection_, RollUp::trafficFiveMinutes, bucketEnd, windowStart);
}

QCoro::Task<void> TrafficDatabase::aggregateRuleFiveMinutes(std::int64_t bucketEnd,
                                                            std::int64_t windowStart) {
    const auto keep = shared_from_this();
    co_await worker_.run(&rollUpOn, connection_, RollUp::ruleFiveMinutes, bucketEnd, windowStart);
}

QCoro::Task<void> TrafficDatabase::aggregateHourly(std::int64_t bucketEnd, std::int64_t windowStart) {
    const auto keep = shared_from_this();
    co_await worker_.run(&rollUpOn, connection_, RollUp::trafficHourly, bucketEnd, windowStart);
}

QCoro::Task<void> TrafficDatabase::aggregateRuleHourly(std::int64_t bucketEnd, std::int64_t windowStart) {
    const auto keep = shared_from_this();
    co_await worker_.run(&rollUpOn, connection_, RollUp::ruleHourly, bucketEnd, windowStart);
}

QCoro::Task<int> TrafficDatabase::rollUpMissedWindows(RollUp kind, std::int64_t latestEnd,
                                                      std::int64_t oldest) {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c, RollUp k, std::int64_t latest, std::int64_t from) {
            return withStore(c, 0, [&](TrafficStore& s) {
                // Listing the pending windows and rolling them up happen in one worker call, so no
                // other operation on this connection can slip in between and change what is
                // pending.
                const std::vector<std::int64_t> ends = s.pendingWindows(k, latest, from);
                s.rollUpWindows(k, ends);
                // Three pending windows return 3. A return of 0 means either that none was pending
                // or that the database is not open.
                return static_cast<int>(ends.size());
            });
        },
        connection_, kind, latestEnd, oldest);
}

// `table` and `logNoun` are kept as bare pointers while the coroutine is suspended, so they must
// point to text that outlives the call. The callers pass string literals; a temporary string's
// buffer would be gone by the time the worker reads it.
QCoro::Task<void> TrafficDatabase::cleanup(const char* table, std::int64_t before, const char* logNoun) {
    const auto keep = shared_from_this();
    const int n = co_await worker_.run(
        [](Conn c, const char* t, std::int64_t b) {
            return withStore(c, 0, [&](TrafficStore& s) { return s.deleteBefore(t, b); });
        },
        connection_, table, before);
    // Silent when nothing was deleted or no noun was given. With n = 12 and the noun "raw" the
    // line reads "Cleaned up 12 raw records".
    if (n > 0 && logNoun)
        logDebug(kCategory, QStringLiteral("Cleaned up %1 %2 records").arg(n).arg(QLatin1String(logNoun)));
}

// Not a coroutine itself: it hands on the task of cleanup(), which holds the reference to the
// object.
QCoro::Task<void> TrafficDatabase::cleanupRawRecords(std::int64_t before) {
    return cleanup("traffic_records", before, "raw");
}
QCoro::Task<void> TrafficDatabase::cleanupFiveMinuteRecords(std::int64_t before) {
    return cleanup("traffic_5min", before, "5min");
}
QCoro::Task<void> TrafficDatabase::cleanupHourlyRecords(std::int64_t before) {
    return cleanup("traffic_hourly", before, "hourly");
}
// The null noun means that the rule tables are cleaned without a log line.
QCoro::Task<void> TrafficDatabase::cleanupRuleStats(std::int64_t before) {
    return cleanup("rule_stats", before, nullptr);
}
QCoro::Task<void> TrafficDatabase::cleanupRuleStatsFiveMinutes(std::int64_t before) {
    return cleanup("rule_stats_5min", before, nullptr);
}
QCoro::Task<void> TrafficDatabase::cleanupRuleStatsHourly(std::int64_t before) {
    return cleanup("rule_stats_hourly", before, nullptr);
}

QCoro::Task<std::optional<std::int64_t>> TrafficDatabase::latestSampleTime() {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c) {
            return withStore(c, std::optional<std::int64_t>(),
                             [](TrafficStore& s) { return s.latestSampleTime(); });
        },
        connection_);
}

QCoro::Task<void> TrafficDatabase::upsertProxyLocations(RemoteAddressMap remoteIPs, std::int64_t updatedAt) {
    if (remoteIPs.empty())
        co_return;
    const auto keep = shared_from_this();
    co_await worker_.run(
        [](Conn c, RemoteAddressMap m, std::int64_t at) {
            withStore(c, 0, [&](TrafficStore& s) {
                // The map is the worker's own, so it can be thinned in place. If the memo has A at
                // x and B at y, and the map brings A at x and B at z, A is erased and only B is
                // written. The row of A therefore does not get the new time `at`.
                std::erase_if(m, [&](const auto& entry) {
                    const auto kept = c->storedRemoteIPs.find(entry.first);
                    return kept != c->storedRemoteIPs.end() && kept->second == entry.second;
                });
                if (m.empty())
                    return 0;
                s.upsertProxyLocations(m, at);
                // Only what was committed: a failed write leaves the memo as it was.
                if (c->storedRemoteIPs.size() + m.size() > kMaxStoredRemoteIPs)
                    c->storedRemoteIPs.clear();
                // The size test above counts replaced names as if they were new, so the memo may
                // start over a little early: 99,990 kept and 20 incoming make 100,010, it is
                // emptied, and then holds those 20. That costs one more write of addresses already
                // stored, no data.
                for (auto& [name, address] : m)
                    c->storedRemoteIPs.insert_or_assign(std::move(name), std::move(address));
                return 0;
            });
        },
        connection_, std::move(remoteIPs), updatedAt);
}

QCoro::Task<void> TrafficDatabase::setProxyServer(std::string name, std::string server) {
    const auto keep = shared_from_this();
    // unixSeconds() is evaluated in the calling coroutine, before the work is queued, so the row
    // bears the time of the request and not the time the worker got round to it.
    co_await worker_.run(
        [](Conn c, std::string n, std::string srv, std::int64_t now) {
            withStore(c, 0, [&](TrafficStore& s) {
                s.setProxyServer(n, srv, now);
                return 0;
            });
        },
        connection_, std::move(name), std::move(server), unixSeconds());
}

QCoro::Task<std::optional<ServerLocation>> TrafficDatabase::fetchServerLocation(std::string server) {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c, std::string srv) {
            // Capturing by reference works because withStore runs the lambda before it returns,
            // while `srv` is still alive in this worker call.
            return withStore(c, std::optional<ServerLocation>(),
                             [&](TrafficStore& s) { return s.fetchServerLocation(srv); });
        },
        connection_, std::move(server));
}

QCoro::Task<void> TrafficDatabase::saveServerLocation(ServerLocation location) {
    const auto keep = shared_from_this();
    co_await worker_.run(
        [](Conn c, ServerLocation l) {
            withStore(c, 0, [&](TrafficStore& s) {
                s.saveServerLocation(l);
                return 0;
            });
        },
        connection_, std::move(location));
}

QCoro::Task<std::vector<std::optional<ServerLocation>>>
TrafficDatabase::fetchServerLocations(std::vector<std::string> servers) {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c, std::vector<std::string> list) {
            // The fallback has one empty entry per server asked for, three for three, so that a
            // caller can match results to servers by position, as refreshServerLocations does with
            // `stored[i]` and `servers[i]`.
            return withStore(c, std::vector<std::optional<ServerLocation>>(list.size()),
                             [&](TrafficStore& s) { return s.fetchServerLocations(list); });
        },
        connection_, std::move(servers));
}

QCoro::Task<void> TrafficDatabase::saveServerLocations(std::vector<ServerLocation> locations) {
    const auto keep = shared_from_this();
    co_await worker_.run(
        [](Conn c, std::vector<ServerLocation> list) {
            withStore(c, 0, [&](TrafficStore& s) {
                s.saveServerLocations(list);
                return 0;
            });
        },
        connection_, std::move(locations));
}

QCoro::Task<void> TrafficDatabase::setProxyServers(ProxyServerList entries) {
    const auto keep = shared_from_this();
    // The clock is read once for the whole list, so its entries share one time.
    co_await worker_.run(
        [](Conn c, ProxyServerList list, std::int64_t now) {
            withStore(c, 0, [&](TrafficStore& s) {
                s.setProxyServers(list, now);
                return 0;
            });
        },
        connection_, std::move(entries), unixSeconds());
}

QCoro::Task<void> TrafficDatabase::markUnlocatable(LocationRows rows, std::vector<std::string> keys,
                                                   std::int64_t updatedAt) {
    const auto keep = shared_from_this();
    co_await worker_.run(
        [](Conn c, LocationRows which, std::vector<std::string> list, std::int64_t now) {
            withStore(c, 0, [&](TrafficStore& s) {
                // `which` also decides what the keys mean: server names for servers, proxy names
                // for proxies.
                if (which == LocationRows::servers)
                    s.markServersUnlocatable(list, now);
                else
                    s.markProxiesUnlocatable(list, now);
                return 0;
            });
        },
        connection_, rows, std::move(keys), updatedAt);
}

QCoro::Task<std::vector<ProxyLocation>> TrafficDatabase::fetchUnlocatedProxies(int limit,
                                                                               std::int64_t answeredSince) {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c, int n, std::int64_t since) {
            // An empty list can mean that nothing is left to locate or that the database is not
            // open; isOpen() tells the two apart.
            return withStore(c, std::vector<ProxyLocation>(),
                             [&](TrafficStore& s) { return s.fetchUnlocatedProxies(n, since); });
        },
        connection_, limit, answeredSince);
}

QCoro::Task<std::vector<ServerLocation>> TrafficDatabase::fetchUnlocatedServers(int limit,
                                                                                std::int64_t answeredSince) {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c, int n, std::int64_t since) {
            return withStore(c, std::vector<ServerLocation>(),
                             [&](TrafficStore& s) { return s.fetchUnlocatedServers(n, since); });
        },
        connection_, limit, answeredSince);
}

QCoro::Task<std::vector<ServerLocation>> TrafficDatabase::fetchServersToLocate(std::int64_t answeredSince) {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c, std::int64_t since) {
            return withStore(c, std::vector<ServerLocation>(),
                             [&](TrafficStore& s) { return s.fetchServersToLocate(since); });
        },
        connection_, answeredSince);
}

QCoro::Task<bool> TrafficDatabase::hasServersToLocate(std::int64_t answeredSince) {
    const auto keep = shared_from_this();
    co_return co_await worker_.run(
        [](Conn c, std::int64_t since) {
            return withStore(c, false, [&](TrafficStore& s) { return s.hasServersToLocate(since); });
        },
        connection_, answeredSince);
}

QCoro::Task<void> TrafficDatabase::updateProxyLocation(std::string name, std::optional<double> latitude,
                                                       std::optional<double> longitude,
                                                       std::optional<std::string> country,
                                                       std::optional<std::string> city,
                                                       std::int64_t updatedAt) {
    // The time comes from the caller here, where setProxyServer reads the clock itself: the answer
    // may have arrived earlier than this call.
    const auto keep = shared_from_this();
    co_await worker_.run(
        [](Conn c, std::string n, std::optional<double> lat, std::optional<double> lon,
           std::optional<std::string> co, std::optional<std::string> ci, std::int64_t now) {
            withStore(c, 0, [&](TrafficStore& s) {
                s.updateProxyLocation(n, lat, lon, co, ci, now);
                return 0;
            });
        },
        connection_, std::move(name), latitude, longitude, std::move(country), std::move(city), updatedAt);
}

// The time matters later. A row saved with a country but no coordinates satisfies
// answeredWithoutPlace until `since` passes `updatedAt`, and refreshServerLocations, which passes
// the start of the local day, skips that server until the next day.
QCoro::Task<void> TrafficDatabase::updateServerLocation(std::string server, std::optional<double> latitude,
                                                        std::optional<double> longitude,
                                                        std::optional<std::string> country,
                                                        std::optional<std::string> city,
                                                        std::int64_t updatedAt) {
    const auto keep = shared_from_this();
    co_await worker_.run(
        [](Conn c, std::string srv, std::optional<double> lat, std::optional<double> lon,
           std::optional<std::string> co, std::optional<std::string> ci, std::int64_t now) {
            withStore(c, 0, [&](TrafficStore& s) {
                s.updateServerLocation(srv, lat, lon, co, ci, now);
                return 0;
            });
        },
        connection_, std::move(server), latitude, longitude, std::move(country), std::move(city), updatedAt);
}

} // namespace tarnwick::stats
