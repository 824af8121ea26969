/*
 * Turns error lines of the core's log into a list of taken addresses and ports. detectLogConflicts
 * filters the last lines for errors about an address in use, then tries the "Start ... server
 * error:" form and, if that yields nothing, the external controller form. Both forms share
 * extractListenAddress and extractPort, and a line lacking either part is skipped. The functions
 * keep no state, and matching is case-sensitive throughout.
 */
#include "menubar/core/PortConflictDetector.h"

#include "menubar/core/DecimalNumber.h"

#include <QStringList>

namespace tarnwick::core {

// The address runs from the marker to the next colon followed by a blank. For "listen tcp
// [::1]:9090: bind: address already in use" that gives "[::1]:9090", since the colons inside the
// address have no blank after them. The udp marker is tried only when the tcp one is absent.
std::optional<QString> PortConflictDetector::extractListenAddress(const QString& line) {
    QString marker = QStringLiteral("listen tcp ");
    qsizetype at = line.indexOf(marker);
    if (at < 0) {
        marker = QStringLiteral("listen udp ");
        at = line.indexOf(marker);
    }
    if (at < 0)
        return std::nullopt;
    const qsizetype from = at + marker.size();
    const qsizetype end = line.indexOf(QStringLiteral(": "), from);
    if (end < 0)
        return std::nullopt;
    const QString address = line.mid(from, end - from);
    if (!address.contains(QLatin1Char(':')))
        return std::nullopt;
    return address;
}

// The last colon is used because IPv6 addresses hold several: "[::1]:9090" gives 9090, and ":9090"
// does too. The number is not checked against the range of valid ports.
std::optional<qint64> PortConflictDetector::extractPort(const QString& address) {
    const qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    return parseDecimal(QStringView(address).mid(colon + 1));
}

std::optional<PortConflictDetector::LogPortConflict>
PortConflictDetector::parseExternalControllerLine(const QString& line) {
    if (!line.contains(QStringLiteral("External controller")))
        return std::nullopt;
    QString serviceType = QStringLiteral("External Controller");
    // The first match wins, so a line with both "tls" and "unix" counts as TLS. The words are
    // looked for in the whole line, not just beside the controller's name.
    if (line.contains(QStringLiteral("tls")))
        serviceType = QStringLiteral("External Controller TLS");
    else if (line.contains(QStringLiteral("unix")))
        serviceType = QStringLiteral("External Controller Unix");
    else if (line.contains(QStringLiteral("pipe")))
        serviceType = QStringLiteral("External Controller Pipe");
    const auto address = extractListenAddress(line);
    if (!address)
        return std::nullopt;
    const auto port = extractPort(*address);
    if (!port)
        return std::nullopt;
    return LogPortConflict{serviceType, *address, *port};
}

QList<PortConflictDetector::LogPortConflict> PortConflictDetector::detectLogConflicts(const QString& logText,
                                                                                      qsizetype maxLines) {
    QList<LogPortConflict> conflicts;
    if (maxLines <= 0)
        return conflicts;
    const QStringList lines = logText.split(QLatin1Char('\n'));
    // A line feed at the end of the text yields an empty last element that counts towards
    // maxLines: "a\nb\n" splits into three, so with maxLines 2 only "b" and the empty one are
    // scanned.
    const qsizetype first = std::max<qsizetype>(0, lines.size() - maxLines);
    const QString start = QStringLiteral("Start ");
    const QString serverError = QStringLiteral(" server error:");
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const bool isError =
            line.contains(QStringLiteral("ERRO")) || line.contains(QStringLiteral("level=error"));
        if (!isError || !line.contains(QStringLiteral("address already in use")))
            continue;
        const qsizetype startAt = line.indexOf(start);
        if (startAt >= 0) {
            const qsizetype typeFrom = startAt + start.size();
            const qsizetype typeEnd = line.indexOf(serverError, typeFrom);
            if (typeEnd >= 0) {
                const auto address = extractListenAddress(line);
                const auto port = address ? extractPort(*address) : std::nullopt;
                if (address && port) {
                    conflicts.append({line.mid(typeFrom, typeEnd - typeFrom), *address, *port});
                    // Skips the controller form, so that one line cannot add two entries.
                    continue;
                }
            }
        }
        if (auto controller = parseExternalControllerLine(line))
            conflicts.append(*controller);
    }
    return conflicts;
}

} // namespace tarnwick::core
