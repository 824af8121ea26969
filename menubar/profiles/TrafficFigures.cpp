/*
 * Hands a subscription's usage figures to the record's own JSON conversion, wrapping the object
 * and its path in a reader for decoding.
 */
#include "menubar/profiles/TrafficFigures.h"

#include "common/json/JsonReader.h"

namespace tarnwick::profiles {

QJsonObject encodeTrafficFigures(const ProviderSubscriptionInfo& info) {
    return info.toJson();
}

ProviderSubscriptionInfo decodeTrafficFigures(const QJsonObject& object, const QString& path) {
    json::JsonObjectReader reader(object, path);
    return ProviderSubscriptionInfo::decode(reader);
}

} // namespace tarnwick::profiles
