#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tarnwick::bus {

// A number from a notification's user info. D-Bus numbers arrive as whatever type the sender
// chose (a double from one app, an integer from another or a shell script); booleans and texts
// are not numbers and count as absent.
std::optional<double> numberValue(const QVariantMap& info, const QString& key);

} // namespace tarnwick::bus
