#pragma once
// The reply to a group's delay test: each member that answered, with its delay.

#include <QByteArray>
#include <QMap>
#include <QString>

namespace tarnwick::api {

// {"<member>": <delay>, …}; throws json::JsonDecodeError.
QMap<QString, qint64> decodeDelayMap(const QByteArray& body);

} // namespace tarnwick::api
