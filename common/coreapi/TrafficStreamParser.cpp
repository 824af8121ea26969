/*
 * Turns raw stream bytes into samples: feed passes them to the framing parser and offers each line
 * it gives back to parseTrafficLine. A line that is no sample is skipped without ending the
 * stream, so one odd line costs only itself.
 */
#include "common/coreapi/TrafficStreamParser.h"

#include "common/coreapi/Utf8.h"
#include "common/json/JsonReader.h"

namespace tarnwick::api {

std::optional<TrafficInfo> parseTrafficLine(QByteArrayView line) {
    // Checked first because fromUtf8 would turn bad bytes into replacement characters instead of
    // failing.
    if (!isValidUtf8(line))
        return std::nullopt;
    const QString text = QString::fromUtf8(line).trimmed();
    QString payload;
    // Trimming cuts a bare "data: " to "data:", which then matches neither form.
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        payload = text;
    else if (text.startsWith(QLatin1String("data: ")))
        payload = text.mid(6);
    else
        return std::nullopt;
    try {
        return json::decodeRecord(
            payload.toUtf8(), QStringLiteral("TrafficInfo"), [](json::JsonObjectReader& r) {
                return TrafficInfo{r.required<qint64>("up"), r.required<qint64>("down"),
                                   r.optional<qint64>("upTotal"), r.optional<qint64>("downTotal")};
            });
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

QList<TrafficInfo> TrafficStreamParser::feed(QByteArrayView bytes) {
    QList<TrafficInfo> samples;
    for (const QByteArray& line : framing_.feed(bytes)) {
        if (std::optional<TrafficInfo> sample = parseTrafficLine(line))
            samples.append(*sample);
    }
    return samples;
}

} // namespace tarnwick::api
