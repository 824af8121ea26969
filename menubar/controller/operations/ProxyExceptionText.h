#pragma once
// The user's bypass list of the system proxy, written as one comma-separated text.

#include "menubar/foundation/AppSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::controller {

// The pieces of `kDefaultProxyExceptionsText`.
QStringList defaultProxyExceptions();

// Split at every "," and line break, spaces and tabs trimmed at both ends of each piece, empty pieces
// dropped, order kept.
QStringList parseProxyExceptions(const QString& text);
// The first piece the helper would refuse when the system proxy is turned on
// (helperproto::isHostPattern); none when every piece passes.
std::optional<QString> firstRefusedProxyException(const QStringList& exceptions);
// The pieces joined with ", ".
QString joinProxyExceptions(const QStringList& exceptions);

} // namespace tarnwick::controller
