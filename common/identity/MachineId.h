#pragma once
// This machine's identifier, the input of the identity code and of the identity signing key.

#include <QString>
#include <QStringList>

#include <optional>

namespace tarnwick::identity {

// "/etc/machine-id", then "/var/lib/dbus/machine-id".
QStringList defaultMachineIdPaths();

// The first non-empty identifier found in `paths` (trimmed; at most 256 bytes are read), or none.
std::optional<QString> readMachineId(const QStringList& paths);

// Stand-ins when no identifier can be read: the store's (shared with the dashboard) and the
// launch bookkeeping's.
inline constexpr char kStoreFallbackMachineId[] = "tarnwick-fallback-id"; // 20 characters
inline constexpr char kLaunchFallbackMachineId[] = "tarnwick-anon-mac";   // 17 characters

// readMachineId(paths), else `fallback`.
QString machineIdentifier(const QStringList& paths, const QString& fallback);

// "#TW-" and six digits (100000 to 999999) derived from the machine identifier.
QString identityCodeFor(const QString& machineIdentifier);

} // namespace tarnwick::identity
