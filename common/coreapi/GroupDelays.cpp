/*
 * Turns a JSON object of names and integer delays into a map ordered by name; an empty object
 * gives an empty map.
 */
#include "common/coreapi/GroupDelays.h"

#include "common/json/JsonReader.h"

namespace tarnwick::api {

QMap<QString, qint64> decodeDelayMap(const QByteArray& body) {
    const QString path = QStringLiteral("GroupDelay");
    const json::JsonObjectReader reader(json::parseJsonObject(body, path), path);
    QMap<QString, qint64> delays;
    const QJsonObject& object = reader.object();
    // The key extends the path, giving each value its own.
    for (auto it = object.begin(); it != object.end(); ++it)
        delays.insert(it.key(), json::decodeValue<qint64>(it.value(), json::mapKeyPath(path, it.key())));
    return delays;
}

} // namespace tarnwick::api
