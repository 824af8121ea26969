#include "menubar/api/ReplyDecoders.h"

#include "common/coreapi/Utf8.h"
#include "common/json/JsonReader.h"
#include "common/text/BlankTrim.h"
#include "menubar/api/ProviderRecords.h"

#include <optional>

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
        if (const std::optional<R> first = tryDecode<R>(lines.constFirst()))
            return *first;
    }
    return R::fromJson(body);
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

QList<ProviderSubscriptionInfo> decodeProviderSubscriptions(const QByteArray& body) {
    const ProvidersResponse response = ProvidersResponse::fromJson(body);
    QList<ProviderSubscriptionInfo> result;
    if (!response.providers)
        return result;
    // QMap walks its keys in ascending order.
    for (auto it = response.providers->constBegin(); it != response.providers->constEnd(); ++it) {
        const ProviderDetailResponse& provider = it.value();
        if (provider.vehicleType != QStringLiteral("HTTP") || !provider.subscriptionInfo)
            continue;
        ProviderSubscriptionInfo info = *provider.subscriptionInfo;
        info.providerName = it.key();
        result.append(std::move(info));
    }
    return result;
}

} // namespace tarnwick::api
