/*
 * Turns the current row of a SQLite statement into a record, finding each column by name, so a
 * query may select them in any order. Required values go through readers that throw TrafficDbError
 * on NULL, optional ones through readers that return nothing. The fromRow functions do not step
 * the statement: the caller must have moved it to a row first.
 */
#include "common/trafficdb/TrafficRecords.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

namespace tarnwick::trafficdb {

std::string_view rawText(TrafficCategory category) {
    switch (category) {
    case TrafficCategory::proxy:
        return "proxy";
    case TrafficCategory::process:
        return "process";
    case TrafficCategory::interface:
        return "interface";
    case TrafficCategory::hostname:
        return "hostname";
    }
    return "proxy";
}

std::optional<TrafficCategory> trafficCategoryFromRawText(std::string_view text) {
    // Comparing with rawText keeps one spelling for both directions. A new category must also go
    // into kAllTrafficCategories, or its text is not recognised here.
    for (TrafficCategory c : kAllTrafficCategories) {
        if (rawText(c) == text)
            return c;
    }
    return std::nullopt;
}

namespace {

// For a name the query did not select, getColumnIndex throws SQLite::Exception, not
// TrafficDbError, so required columns can fail in two ways.
SQLite::Column column(SQLite::Statement& row, const char* name) {
    return row.getColumn(row.getColumnIndex(name));
}

std::int64_t requiredInt(SQLite::Statement& row, const char* name) {
    SQLite::Column c = column(row, name);
    // SQLite reads a NULL as the integer 0, which would pass for a real count or time without this
    // check.
    if (c.isNull())
        throw TrafficDbError(std::string("Column ") + name + " is NULL");
    return c.getInt64();
}

std::string requiredText(SQLite::Statement& row, const char* name) {
    SQLite::Column c = column(row, name);
    if (c.isNull())
        throw TrafficDbError(std::string("Column ") + name + " is NULL");
    return c.getString();
}

// A column the query did not select counts as NULL.
std::optional<SQLite::Column> optionalColumn(SQLite::Statement& row, const char* name) {
    // The names are searched by hand because getColumnIndex throws on an absent one. If two
    // columns share the name, the first decides, even when it is NULL.
    for (int i = 0; i < row.getColumnCount(); ++i) {
        if (std::string_view(row.getColumnName(i)) == name) {
            SQLite::Column c = row.getColumn(i);
            if (c.isNull())
                return std::nullopt;
            return c;
        }
    }
    return std::nullopt;
}

std::optional<std::string> optionalText(SQLite::Statement& row, const char* name) {
    auto c = optionalColumn(row, name);
    if (!c)
        return std::nullopt;
    return c->getString();
}

std::optional<double> optionalDouble(SQLite::Statement& row, const char* name) {
    auto c = optionalColumn(row, name);
    if (!c)
        return std::nullopt;
    return c->getDouble();
}

std::optional<std::int64_t> optionalInt(SQLite::Statement& row, const char* name) {
    auto c = optionalColumn(row, name);
    if (!c)
        return std::nullopt;
    return c->getInt64();
}

} // namespace

TrafficRecord TrafficRecord::fromRow(SQLite::Statement& row) {
    TrafficRecord r;
    // A query may leave the id out; the record then has none, and == tells it apart from the same
    // record with an id.
    r.id = optionalInt(row, "id");
    r.timestamp = requiredInt(row, "timestamp");
    const std::string category = requiredText(row, "category");
    const auto parsed = trafficCategoryFromRawText(category);
    // An unknown text fails the whole row; otherwise its traffic would count under proxy, the
    // default of the field.
    if (!parsed)
        throw TrafficDbError("Unknown traffic category: " + category);
    r.category = *parsed;
    r.name = requiredText(row, "name");
    r.upload = requiredInt(row, "upload");
    r.download = requiredInt(row, "download");
    return r;
}

RuleMatchRecord RuleMatchRecord::fromRow(SQLite::Statement& row) {
    RuleMatchRecord r;
    r.id = optionalInt(row, "id");
    r.timestamp = requiredInt(row, "timestamp");
    r.ruleKey = requiredText(row, "ruleKey");
    r.count = requiredInt(row, "count");
    r.upload = requiredInt(row, "upload");
    r.download = requiredInt(row, "download");
    return r;
}

ProxyLocation ProxyLocation::fromRow(SQLite::Statement& row) {
    ProxyLocation r;
    r.name = requiredText(row, "name");
    // NULL is refused but empty text passes, which is how a row with no address seen yet is read.
    r.remoteIP = requiredText(row, "remoteIP");
    r.server = optionalText(row, "server");
    // Latitude and longitude are read independently, so one may be there without the other. An
    // absent value stays distinct from 0, which is a real coordinate.
    r.latitude = optionalDouble(row, "latitude");
    r.longitude = optionalDouble(row, "longitude");
    r.country = optionalText(row, "country");
    r.city = optionalText(row, "city");
    r.updatedAt = requiredInt(row, "updatedAt");
    return r;
}

ServerLocation ServerLocation::fromRow(SQLite::Statement& row) {
    ServerLocation r;
    r.server = requiredText(row, "server");
    // The address may be NULL here, unlike in ProxyLocation, where the server is the optional one
    // and the address is required.
    r.resolvedIP = optionalText(row, "resolvedIP");
    r.latitude = optionalDouble(row, "latitude");
    r.longitude = optionalDouble(row, "longitude");
    r.country = optionalText(row, "country");
    r.city = optionalText(row, "city");
    r.updatedAt = requiredInt(row, "updatedAt");
    return r;
}

} // namespace tarnwick::trafficdb
