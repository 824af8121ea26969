#pragma once
// The mixed port of the runtime configuration the core runs, as the proxy export command needs it.

#include <QString>

namespace tarnwick {

inline constexpr int kDefaultMixedPort = 17890;

// "mixed-port" of "<data>/work/config.yaml", read afresh on every call; 17890 when the file is
// missing, unreadable, not a YAML mapping, or the key is missing or not an integer. Never fails.
int runtimeMixedPort();
int runtimeMixedPortOf(const QString& configPath);

} // namespace tarnwick
