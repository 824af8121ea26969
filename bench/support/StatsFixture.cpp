#include "bench/support/StatsFixture.h"

#include "common/trafficdb/TrafficDbConnection.h"
#include "common/trafficdb/TrafficSchema.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <SQLiteCpp/Transaction.h>

namespace tarnwick::bench {

namespace {

void write(const QString& path, const std::function<void(SQLite::Database&)>& fill) {
    const QString partial = path + QStringLiteral(".partial");
    QFile::remove(partial);
    auto db = trafficdb::openTrafficDbConnection(partial.toStdString());
    trafficdb::migrateTrafficDatabase(*db);
    SQLite::Transaction transaction(*db);
    fill(*db);
    transaction.commit();
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db.reset();
    QFile::remove(path);
    QFile::rename(partial, path);
}

} // namespace

const QString& statsFixture(const QString& path, const std::function<void(SQLite::Database&)>& fill) {
    static QMutex mutex;
    static QHash<QString, QString> made;
    const QMutexLocker lock(&mutex);
    auto found = made.constFind(path);
    if (found != made.constEnd())
        return *found;
    if (!QFileInfo::exists(path))
        write(path, fill);
    return *made.insert(path, path);
}

} // namespace tarnwick::bench
