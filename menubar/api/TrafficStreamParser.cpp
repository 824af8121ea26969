/*
 * Decodes each completed line on its own, so a line that gives no sample is skipped and the
 * samples around it keep their order.
 */
#include "menubar/api/TrafficStreamParser.h"

#include "common/coreapi/Utf8.h"
#include "common/json/JsonDecodeError.h"
#include "menubar/api/StatusRecords.h"

namespace tarnwick::api {

std::optional<TrafficInfo> parseTrafficLine(QByteArrayView line) {
    // Checked on the raw bytes, because fromUtf8 replaces malformed sequences instead of failing.
    if (!isValidUtf8(line))
        return std::nullopt;
    const QString text = QString::fromUtf8(line).trimmed();
    QString payload;
    if (text.startsWith(QLatin1Char('{')) && text.endsWith(QLatin1Char('}')))
        payload = text;
    else if (text.startsWith(QLatin1String("data: ")))
        payload = text.mid(6);
    else
        return std::nullopt;
    try {
        const TrafficResponse r = TrafficResponse::fromJson(payload.toUtf8());
        return TrafficInfo{r.up, r.down, r.upTotal, r.downTotal};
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
