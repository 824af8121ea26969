#pragma once
// A statistics database in a test's temporary folder, and a second connection to look at it.

#include "common/trafficdb/TrafficDbConnection.h"
#include "menubar/stats/TrafficDatabase.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <SQLiteCpp/Database.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::test {

class StatsDatabaseFixture {
public:
    StatsDatabaseFixture();
    ~StatsDatabaseFixture();

    // Opens the database under test (and migrates it).
    void open();
    // A connection of the test's own to the same file.
    SQLite::Database& peek();

    // The first column of every row of `sql`, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql);
    long long scalar(const std::string& sql);

    TempDir dir;
    QString path;
    std::shared_ptr<stats::TrafficDatabase> db;

private:
    std::unique_ptr<SQLite::Database> peek_;
};

} // namespace tarnwick::test
