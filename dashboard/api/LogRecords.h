#pragma once
// The core's log lines as the logs page shows them, the level asked of the core, and the
// page's category filter.

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::dashboard {

enum class ClashLogLevel { debug, info, warning, error, silent };

// The raw value, also the "level" query value: "debug", "info", "warning", "error", "silent".
QString rawValue(ClashLogLevel level);
// Exact, case-sensitive; nothing for any other text.
std::optional<ClashLogLevel> clashLogLevelFromRaw(const QString& text);
// In table order.
QList<ClashLogLevel> allClashLogLevels();
// The localisation key ("logs.level.info") and its text in the current language.
QString titleKey(ClashLogLevel level);
QString displayName(ClashLogLevel level);

enum class LogFilter { all, rule, dns, others };

// "All", "Rule", "DNS", "Others".
QString rawValue(LogFilter filter);
std::optional<LogFilter> logFilterFromRaw(const QString& text);
QList<LogFilter> allLogFilters();
QString titleKey(LogFilter filter);
QString displayName(LogFilter filter);

struct ClashLog {
    QString id; // a new random UUID, upper case, made when the line is read
    QDateTime date;
    ClashLogLevel level = ClashLogLevel::info;
    QString message;

    // The identity is the id alone.
    bool operator==(const ClashLog& other) const { return id == other.id; }
};

size_t qHash(const ClashLog& log, size_t seed = 0);

// One line of the "/logs" feed: a JSON object ("{…}" once trimmed) with text "type" and
// "payload". A type that is no level reads as info. Anything else gives nothing.
std::optional<ClashLog> parseLogLine(QByteArrayView line);

} // namespace tarnwick::dashboard
