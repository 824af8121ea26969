/*
 * Gives tests a traffic database in a temporary folder and a second connection, peek_, through
 * which they prepare and inspect its rows with plain SQL.
 */
#include "tests/menubar/stats/StatsTestKit.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

namespace tarnwick::test {

StatsDatabaseFixture::StatsDatabaseFixture()
    : path(dir.filePath("traffic_stats.db"))
    , db(stats::TrafficDatabase::create(path)) {}

// The second connection goes first, so it is no longer on the file when db closes.
StatsDatabaseFixture::~StatsDatabaseFixture() {
    peek_.reset();
    runTask(db->close());
}

void StatsDatabaseFixture::open() {
    runTask(db->open());
}

// Opened on first use and then shared by later calls.
SQLite::Database& StatsDatabaseFixture::peek() {
    if (!peek_)
        peek_ = trafficdb::openTrafficDbConnection(path.toStdString());
    return *peek_;
}

// Reads the first column only; SQL NULL becomes the text "NULL".
std::vector<std::string> StatsDatabaseFixture::column(const std::string& sql) {
    std::vector<std::string> out;
    SQLite::Statement q(peek(), sql);
    while (q.executeStep())
        out.push_back(q.getColumn(0).isNull() ? "NULL" : q.getColumn(0).getString());
    return out;
}

// The query must yield a row, as getColumn throws without one.
long long StatsDatabaseFixture::scalar(const std::string& sql) {
    SQLite::Statement q(peek(), sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

} // namespace tarnwick::test
