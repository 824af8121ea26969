#pragma once
// A statistics database for a benchmark, made once with the tray app's schema and kept in the
// build folder; later runs reuse it. The file appears whole or not at all.

#include <QString>

#include <SQLiteCpp/Database.h>

#include <functional>

namespace tarnwick::bench {

// `fill` writes the rows inside one transaction; the path of the finished file is returned, the
// same on every call with that path.
const QString& statsFixture(const QString& path, const std::function<void(SQLite::Database&)>& fill);

} // namespace tarnwick::bench
