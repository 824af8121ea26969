#pragma once
// The schema of "traffic_stats.db" and the migrations "v1" to "v7" that build it. Each migration
// runs in its own write transaction together with the row that records it; the first failure
// stops the run, the migrations before it stay applied.

#include "common/error/Error.h"

#include <SQLiteCpp/Database.h>

#include <functional>
#include <string>
#include <vector>

namespace tarnwick::trafficdb {

// The migrator's own bookkeeping table: one row (identifier) per applied migration.
inline constexpr const char* kMigrationTable = "schema_migrations";

struct Migration {
    std::string identifier;
    std::function<void(SQLite::Database&)> apply;
};

// "v1" … "v7", in order.
const std::vector<Migration>& trafficMigrations();

// The identifiers recorded in the bookkeeping table, in the order applied (empty when the table
// is missing).
std::vector<std::string> appliedMigrations(SQLite::Database& db);

// Creates the bookkeeping table when missing and runs every migration of `migrations` whose
// identifier is not recorded. Returns the identifiers it applied. Throws SQLite::Exception.
std::vector<std::string> runMigrations(SQLite::Database& db, const std::vector<Migration>& migrations);

// The file records a migration this build does not know: a newer version wrote it, and its
// tables may no longer be what this build reads and writes.
class NewerSchemaError : public Error {
public:
    explicit NewerSchemaError(const std::string& identifier)
        : Error(ErrorCategory::BadInput, "the database has a newer schema (" + identifier +
                                             ") than this version knows; it is left unchanged") {}
};

// runMigrations with trafficMigrations(), after checking that every recorded migration is one
// of them; throws NewerSchemaError, before writing anything, when one is not.
std::vector<std::string> migrateTrafficDatabase(SQLite::Database& db);

} // namespace tarnwick::trafficdb
