#pragma once
// A statistics database for a benchmark, made once with the tray app's schema and kept in the
// build folder; later runs reuse it. The file appears whole or not at all.

#include <QString>

#include <SQLiteCpp/Database.h>

#include <functional>

namespace tarnwick::bench {

// `fill` writes the rows inside one transaction, only when the file is not there yet; returns the
// path of the finished file.
QString statsFixture(const QString& path, const std::function<void(SQLite::Database&)>& fill);

} // namespace tarnwick::bench
