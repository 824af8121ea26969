/*
 * Picks one sample out of a body that may hold several lines. The strict path tries the lines
 * through the record decoders and ends in a decode that may throw; the lenient path reads plain
 * JSON objects, turns unusable numbers into 0 and reports failure as an empty result. Both prefer
 * the first line with real figures over earlier zero ones.
 */
#include "common/coreapi/SampleReplies.h"

#include "common/coreapi/Utf8.h"
#include "common/json/JsonReader.h"
#include "common/text/BlankTrim.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QVariant>

#include <cmath>

namespace tarnwick::api {

namespace {

// The body's lines that are not blank, trimmed of spaces and tabs; none for text that is not UTF-8.
QList<QByteArray> sampleLines(const QByteArray& body) {
    QList<QByteArray> lines;
    if (!isValidUtf8(body))
        return lines;
    for (const QByteArrayView line : text::nonBlankLines(body))
        lines.append(line.toByteArray());
    return lines;
}

// Turns a decode error into an empty result, so that one broken line does not stop the search.
template <typename R> std::optional<R> tryDecode(const QByteArray& line) {
    try {
        return R::fromJson(line);
    } catch (const json::JsonDecodeError&) {
        return std::nullopt;
    }
}

template <typename R, typename Accept> R pickSample(const QByteArray& body, Accept accept) {
    const QList<QByteArray> lines = sampleLines(body);
    for (const QByteArray& line : lines) {
        if (const std::optional<R> sample = tryDecode<R>(line); sample && accept(*sample))
            return *sample;
    }
    if (!lines.isEmpty()) {
        // Decoded again because the loop does not keep the samples it turned down.
        if (const std::optional<R> first = tryDecode<R>(lines.constFirst()))
            return *first;
    }
    // Reached when there are no lines or the first does not decode. It serves an object spread
    // over several lines, and otherwise raises the error the caller sees.
    return R::fromJson(body);
}

qint64 jsonWholeNumber(const QJsonValue& value) {
    // A missing key gives an undefined value, which also ends here as 0.
    if (!value.isDouble())
        return 0;
    // QJsonValue keeps integers exactly up to 2^53; beyond that a double is what there is.
    const QVariant v = value.toVariant();
    if (v.typeId() == QMetaType::LongLong)
        return v.toLongLong();
    const double d = value.toDouble();
    // The upper bound is exclusive: 2^63 is exact as a double but one more than qint64 holds, and
    // converting it would be undefined. A fraction such as 1.5 gives 0 rather than being rounded.
    if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return 0;
    return qint64(d);
}

std::optional<QJsonObject> objectOf(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

MemoryResponse memoryOf(const QJsonObject& object) {
    return {jsonWholeNumber(object.value(QLatin1String("inuse"))),
            jsonWholeNumber(object.value(QLatin1String("oslimit")))};
}

} // namespace

TrafficResponse pickTrafficSample(const QByteArray& body) {
    return pickSample<TrafficResponse>(body,
                                       [](const TrafficResponse& t) { return t.up != 0 || t.down != 0; });
}

MemoryResponse pickMemorySample(const QByteArray& body) {
    // The core's first memory sample is always zero: fall back to it as traffic does, rather
    // than failing on two all-zero lines.
    return pickSample<MemoryResponse>(body,
                                      [](const MemoryResponse& m) { return m.inuse > 0 || m.oslimit > 0; });
}

std::optional<MemoryResponse> readMemoryLeniently(const QByteArray& body) {
    if (isValidUtf8(body)) {
        for (const QByteArrayView line : text::nonBlankLines(body)) {
            if (const std::optional<QJsonObject> object = objectOf(line.toByteArray())) {
                const MemoryResponse memory = memoryOf(*object);
                // A zero sample is passed over, and so is an object with neither key, since both
                // numbers then read as 0.
                if (memory.inuse > 0 || memory.oslimit > 0)
                    return memory;
            }
        }
    }
    // Zeros are accepted here: a body of one all-zero object gives a zero sample, but two such
    // lines are not one JSON document and give nothing.
    if (const std::optional<QJsonObject> whole = objectOf(body))
        return memoryOf(*whole);
    return std::nullopt;
}

} // namespace tarnwick::api
