/*
 * Ties log levels and page filters to their raw texts and localisation keys through two constant
 * tables, and turns one feed line into a log record. Lookups from enum to text index a table
 * directly, while lookups from text to enum scan it. The line parser uses the level scan and falls
 * back to info.
 */
#include "dashboard/api/LogRecords.h"

#include "common/coreapi/Utf8.h"
#include "common/i18n/Localization.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace tarnwick::dashboard {

namespace {

struct LevelEntry {
    ClashLogLevel level;
    const char* raw;
    const char* key;
};
// Rows must stand in the order of the enumerators, because entryOf uses the enum value as the
// index: warning is 2 and reads the third row. A new level needs its row at the matching place.
constexpr LevelEntry kLevels[] = {
    {ClashLogLevel::debug, "debug", "logs.level.debug"},
    {ClashLogLevel::info, "info", "logs.level.info"},
    {ClashLogLevel::warning, "warning", "logs.level.warning"},
    {ClashLogLevel::error, "error", "logs.level.error"},
    {ClashLogLevel::silent, "silent", "logs.level.silent"},
};

struct FilterEntry {
    LogFilter filter;
    const char* raw;
    const char* key;
};
// The same rule as for kLevels: the row's position must equal the value of its LogFilter.
constexpr FilterEntry kFilters[] = {
    {LogFilter::all, "All", "logs.filter.all"},
    {LogFilter::rule, "Rule", "logs.filter.rule"},
    {LogFilter::dns, "DNS", "logs.filter.dns"},
    {LogFilter::others, "Others", "logs.filter.others"},
};

const LevelEntry& entryOf(ClashLogLevel level) {
    return kLevels[static_cast<int>(level)];
}
const FilterEntry& entryOf(LogFilter filter) {
    return kFilters[static_cast<int>(filter)];
}

} // namespace

QString rawValue(ClashLogLevel level) {
    return QString::fromLatin1(entryOf(level).raw);
}

std::optional<ClashLogLevel> clashLogLevelFromRaw(const QString& text) {
    for (const LevelEntry& e : kLevels) {
        if (text == QLatin1String(e.raw))
            return e.level;
    }
    return std::nullopt;
}

QList<ClashLogLevel> allClashLogLevels() {
    QList<ClashLogLevel> out;
    for (const LevelEntry& e : kLevels)
        out.append(e.level);
    return out;
}

QString titleKey(ClashLogLevel level) {
    return QString::fromLatin1(entryOf(level).key);
}

QString displayName(ClashLogLevel level) {
    return i18n::localized(titleKey(level));
}

QString rawValue(LogFilter filter) {
    return QString::fromLatin1(entryOf(filter).raw);
}

std::optional<LogFilter> logFilterFromRaw(const QString& text) {
    for (const FilterEntry& e : kFilters) {
        if (text == QLatin1String(e.raw))
            return e.filter;
    }
    return std::nullopt;
}

QList<LogFilter> allLogFilters() {
    QList<LogFilter> out;
    for (const FilterEntry& e : kFilters)
        out.append(e.filter);
    return out;
}

QString titleKey(LogFilter filter) {
    return QString::fromLatin1(entryOf(filter).key);
}

QString displayName(LogFilter filter) {
    return i18n::localized(titleKey(filter));
}

// Hashes the id alone because equality compares the id alone; equal records must have equal
// hashes.
size_t qHash(const ClashLog& log, size_t seed) {
    return ::qHash(log.id, seed);
}

std::optional<ClashLog> parseLogLine(QByteArrayView line) {
    // Tested before the conversion, since fromUtf8 replaces malformed bytes instead of reporting
    // them.
    if (!api::isValidUtf8(line))
        return std::nullopt;
    const QString text = QString::fromUtf8(line).trimmed();
    // A cheap test that spares the JSON parser lines that cannot be an object, such as an array or
    // plain text.
    if (!text.startsWith(QLatin1Char('{')) || !text.endsWith(QLatin1Char('}')))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue payload = object.value(QLatin1String("payload"));
    // A missing key yields an undefined value, which is not a string, so it is refused just like
    // null or a number.
    if (object.isEmpty() || !type.isString() || !payload.isString())
        return std::nullopt;
    ClashLog log;
    // The id does not depend on the text, so two identical lines become two distinct records.
    log.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    log.date = QDateTime::currentDateTime();
    // A line with type "trace" is kept and shown as info, not dropped.
    log.level = clashLogLevelFromRaw(type.toString()).value_or(ClashLogLevel::info);
    log.message = payload.toString();
    return log;
}

} // namespace tarnwick::dashboard
