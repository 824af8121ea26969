/*
 * Turns the bytes that the probes collect (look-up answers, the kernel's route table, ping output,
 * the core's configuration) into typed values, with no input or output of its own. An answer that
 * does not have the expected form becomes none, so callers have one failure case to handle. Both
 * address look-ups go through jsonObject and addressFrom and so accept an address by the same
 * test, which the plain-text form applies as well. Ping and DNS delays share roundedAtLeastOne.
 * The only state is two compiled patterns held as function statics, so the calls need no
 * particular order.
 */
#include "dashboard/overview/NetworkProbeParsing.h"

#include "common/geoip/GeoAddress.h"
#include "common/json/JsonDecodeError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace tarnwick::dashboard::overview {

namespace {

// A missing member and one of another type, such as a number or null, both give an empty string,
// which the callers read as "not known".
QString textMember(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

std::optional<QJsonObject> jsonObject(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A bare address is not valid JSON and ends here as none, which is what sends
    // parseDirectLookup on to its plain-text branch. An array is refused too.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// An "ip" that is no address in a standard text form makes the answer no answer.
std::optional<PublicAddress> addressFrom(const QJsonObject& object, const char* countryKey) {
    const QJsonValue ip = object.value(QLatin1String("ip"));
    if (!ip.isString())
        return std::nullopt;
    const std::optional<QString> address = geoip::addressLiteral(ip.toString());
    if (!address)
        return std::nullopt;
    return PublicAddress{*address, textMember(object, countryKey), textMember(object, "city")};
}

// A whole decimal number and nothing else.
std::optional<double> decimal(QStringView text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads one eight-digit column of the route table, such as "0100A8C0". Any other length is
// refused, so a cut-off field does not pass as a smaller number.
std::optional<quint32> hexWord(QStringView text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || text.size() != 8)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<PublicAddress> parseDirectLookup(const QByteArray& body) {
    if (const std::optional<QJsonObject> root = jsonObject(body)) {
        const QJsonValue data = root->value(QLatin1String("data"));
        // Once "data" is an object it decides the answer alone: if it holds no usable "ip", the
        // top level is not tried.
        if (data.isObject())
            return addressFrom(data.toObject(), "countryCode");
        std::optional<PublicAddress> address = addressFrom(*root, "countryCode");
        // The camel-case key wins, and "country_code" is read only when that one gave nothing.
        if (address && address->countryCode.isEmpty())
            address->countryCode = textMember(*root, "country_code");
        return address;
    }
    // Plain text: one address in a standard form and nothing else. An error page, or a status
    // code alone ("404" would read as 0.0.1.148 in the short forms), is no address.
    const QByteArray text = body.trimmed();
    // The length limit turns an error page away before the address test. Latin-1 decoding below
    // maps each byte to one character, so it cannot fail on odd bytes.
    if (text.isEmpty() || text.size() > 64)
        return std::nullopt;
    const std::optional<QString> address = geoip::addressLiteral(QString::fromLatin1(text));
    if (!address)
        return std::nullopt;
    return PublicAddress{*address, QString(), QString()};
}

std::optional<PublicAddress> parseProxyLookup(const QByteArray& body) {
    const std::optional<QJsonObject> root = jsonObject(body);
    if (!root)
        return std::nullopt;
    return addressFrom(*root, "country_code");
}

std::optional<QString> parseDefaultGateway(const QByteArray& procNetRoute) {
    constexpr uint kUp = 0x1;
    constexpr uint kGateway = 0x2;
    std::optional<quint32> best;
    qint64 bestMetric = std::numeric_limits<qint64>::max();
    const QList<QByteArray> lines = procNetRoute.split('\n');
    // Starts at 1 because the first line holds the column titles. The empty piece after the last
    // newline has no fields and is skipped by the size test.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]);
        const QStringList fields = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
        if (fields.size() < 8)
            continue;
        const auto destination = hexWord(fields[1]);
        const auto gateway = hexWord(fields[2]);
        // The flags column is shorter than the address columns, so it is padded to the eight
        // digits hexWord insists on: "0003" becomes "00000003", which is up plus gateway.
        const auto flags = hexWord(QString(fields[3]).rightJustified(8, QLatin1Char('0')));
        const auto mask = hexWord(fields[7]);
        bool metricOk = false;
        const qint64 metric = fields[6].toLongLong(&metricOk);
        if (!destination || !gateway || !flags || !mask || !metricOk)
            continue;
        if (*destination != 0 || *mask != 0 || (*flags & kUp) == 0 || (*flags & kGateway) == 0 ||
            *gateway == 0)
            continue;
        // The strict comparison keeps the earlier line when two default routes have the same
        // metric.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = *gateway;
        }
    }
    if (!best)
        return std::nullopt;
    // The kernel writes the address in memory order: on this little-endian table the first byte
    // is the lowest.
    const quint32 g = *best;
    // Example: "0100A8C0" is read as 0x0100A8C0, whose bytes from the lowest up are C0, A8, 00 and
    // 01, giving 192.168.0.1.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(g & 0xff)
        .arg((g >> 8) & 0xff)
        .arg((g >> 16) & 0xff)
        .arg(g >> 24);
}

std::optional<int> parsePingMilliseconds(const QByteArray& output, int exitCode) {
    // Linux ping also exits with 1 when some replies arrived but fewer than asked for before its
    // deadline, so 1 is let through and the received count below decides.
    if (exitCode != 0 && exitCode != 1)
        return std::nullopt;
    const QString text = QString::fromUtf8(output);
    static const QRegularExpression received(QStringLiteral("(\\d+) received"));
    const QRegularExpressionMatch count = received.match(text);
    if (!count.hasMatch() || count.captured(1).toLongLong() < 1)
        return std::nullopt;

    std::optional<double> value;
    const QString summary = QStringLiteral("rtt min/avg/max/mdev = ");
    if (const qsizetype at = text.indexOf(summary); at >= 0) {
        const QStringView rest = QStringView(text).mid(at + summary.size());
        const QList<QStringView> pieces = rest.split(QLatin1Char('/'));
        // In "rtt min/avg/max/mdev = 0.412/1.734/2.900/0.800 ms" the second piece is the average,
        // 1.734, which is returned as 2.
        if (pieces.size() >= 2)
            value = decimal(pieces[1]);
    }
    // Reached when the summary is missing or its average is not a plain number. The first reply's
    // "time=0.35 ms" then yields 0.35, returned as 1; the offset 5 is the length of "time=".
    if (!value) {
        const qsizetype time = text.indexOf(QLatin1String("time="));
        if (time >= 0) {
            const qsizetype start = time + 5;
            const qsizetype end = text.indexOf(QLatin1String(" ms"), start);
            if (end >= 0)
                value = decimal(QStringView(text).mid(start, end - start));
        }
    }
    if (!value)
        return std::nullopt;
    return roundedAtLeastOne(*value);
}

std::optional<quint16> mixedPortOf(const api::ClashConfig& config) {
    // The range is tested before the narrowing cast, which would otherwise turn 65537 into port 1.
    if (!config.mixedPort || *config.mixedPort < 1 || *config.mixedPort > 65535)
        return std::nullopt;
    return static_cast<quint16>(*config.mixedPort);
}

std::optional<quint16> mixedPortFromConfigs(const QByteArray& body) {
    try {
        return mixedPortOf(api::ClashConfig::fromJson(body));
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

int roundedAtLeastOne(double milliseconds) {
    const double rounded = std::round(milliseconds);
    // Written as a negation so that NaN, for which each comparison is false, also gives 1. The
    // upper bound is tested before the cast because converting an out-of-range double to int is
    // undefined.
    if (!(rounded >= 1))
        return 1;
    if (rounded > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

} // namespace tarnwick::dashboard::overview
