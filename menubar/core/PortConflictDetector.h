#pragma once
// Finds the core's listeners that failed because their address was taken, in the core's log text.

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::core {

class PortConflictDetector {
public:
    struct LogPortConflict {
        QString serviceType; // e.g. "Mixed(http+socks)" or "External Controller"
        QString address;     // as logged, e.g. "127.0.0.1:7890" or "[::1]:9090"
        qint64 port = 0;     // the number after the address's last colon
        bool operator==(const LogPortConflict&) const = default;
    };

    // A taken port as the user is shown it; built by the controller from a LogPortConflict.
    struct PortConflict {
        qint64 port = 0;
        std::optional<QString> processName;
        std::optional<qint64> pid;
        bool operator==(const PortConflict&) const = default;
    };

    // Scans the last `maxLines` lines ("\n"-separated), oldest first; one entry per matching line.
    static QList<LogPortConflict> detectLogConflicts(const QString& logText, qsizetype maxLines);

    // The line parsers, public for their tests.
    static std::optional<QString> extractListenAddress(const QString& line);
    static std::optional<qint64> extractPort(const QString& address);
    static std::optional<LogPortConflict> parseExternalControllerLine(const QString& line);
};

} // namespace tarnwick::core
